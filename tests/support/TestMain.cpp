// main() of the test executables that need the framework.
#include "TestRunner.h"

int main(int argc, char** argv)
{
    return TestSupport::RunTests(argc, argv);
}
