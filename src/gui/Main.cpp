#include "app/CommandLine.h"
#include "app/StandardStreams.h"
#include "gui/ImageTransferApp.h"

wxIMPLEMENT_APP_NO_MAIN(CImageTransferApp);

int main(int argc, char** argv)
{
    ToolApp::PrepareStandardStreams();
    // Answered before the toolkit starts, so they work without a display.
    const int answered = ToolApp::CCommandLine(ToolApp::Program::Window).AnswerHelpOrVersion(argc, argv);
    if (answered >= 0)
        return answered;
    return wxEntry(argc, argv);
}
