// Whether this program runs from inside the build tree it was built in: only
// such programs of a tree built with test seams honour the test variables.
#pragma once

namespace chordova::base {

bool runs_from_test_tree();

}  // namespace chordova::base
