// The version of the program's second link, the update the update tests install.
#include "app/version.h"

namespace chordova::app {
const char* const kVersion = "1.4.0";
}
