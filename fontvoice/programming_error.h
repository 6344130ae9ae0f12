// Stops the program on a caller's programming error (through the project's
// panic record); kept apart so the synthesizer builds without the panic machinery.
#pragma once

namespace chordova::fontvoice {

[[noreturn]] void programming_error(const char* message);

}  // namespace chordova::fontvoice
