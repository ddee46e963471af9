/*
 * Registers the function that creates the main window before runProgram starts, then ends the
 * process with the code runProgram returns.
 */
#include "HostStartup.h"
#include "UN_MainFormFactory.h"
#include "VersionRecord.h"

CORVANE_VERSION_RECORD(4, 8, 0, 1);

int main(int argc, char** argv) {
  corvane::host::SetMainFormFactory([](QWidget*& Widget) {
    // The signalling service first: the window follows it.
    TMainFormHandle h = CreatePrimaryFormForProgram(SignallingServiceForProgram());
    Widget = h.Widget;
    return h.Form;
  });
  corvane::host::endProcess(corvane::host::runProgram(argc, argv));
}
