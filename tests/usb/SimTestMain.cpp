// main() of the test executables that talk to the simulated instrument: the process re-runs
// itself under umockdev's preload first, then runs its tests as every framework test does.
#include "TestRunner.h"
#include "sim/SimulatedInstrument.h"

int main(int argc, char** argv)
{
    Sim::CSimulatedInstrument::EnsurePreloaded(argc, argv);
    return TestSupport::RunTests(argc, argv);
}
