// Mendwell's entry point: the toolkit creates the application object and
// runs its start-up, event loop and exit.
#include "patcher/app/patcher_app.h"

wxIMPLEMENT_APP(BorinPatch::OstikPatcherApp);
