#pragma once
// A time bound for each test of the threaded test programs: a test that runs away (a
// hang, memory growing without limit) ends the program with a failure naming it instead
// of holding CI until its global timeout. Linking time_bound.cpp installs it; the bound
// is 120 s, or KARDO_TEST_TIME_LIMIT seconds (0 turns it off).

namespace kardo::test {

// Ends the program with exit status 1 and "test <name> exceeded its time bound of <s> s"
// on stderr unless disarmed within `seconds`. One bound at a time; `name` is copied.
void arm_time_bound(unsigned seconds, const char* name);
void disarm_time_bound();

}  // namespace kardo::test
