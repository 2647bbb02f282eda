// The window icon "borinIcon", built into the program.
#pragma once

#include <wx/icon.h>

wxIcon BorinIcon();
