#pragma once

namespace TestSupport {

// Runs every GoogleTest test of the process inside an initialised framework with a CTestApp as
// the application object (the framework owns and deletes it); returns the tests' exit code.
int RunTests(int argc, char** argv);

}  // namespace TestSupport
