#pragma once
// The environment of a program a test starts with an environment of its
// own: the test's settings plus what every child of a test inherits, the
// test's single-instance lock name and the sanitizer options, so that in the
// sanitizer build the child's reports land in the reports folder the run
// checks, not on a standard error nobody reads.

#include <string>
#include <vector>

namespace mv::test {

// `own` ("NAME=value" each) with the inherited settings added.
std::vector<std::string> ChildEnvironment(std::vector<std::string> own);

} // namespace mv::test
