/*
 * Passes the message on to base::panic to stop the program.
 */
#include "fontvoice/programming_error.h"

#include "base/panic.h"

namespace chordova::fontvoice {

void programming_error(const char* message) { base::panic(message); }

}  // namespace chordova::fontvoice
