// The window icon as an embedded XPM image: a gauge bar under a rail.
#include "patcher/app/borin_icon.h"

namespace {

const char* const kBorinIcon[] = {
    "16 16 4 1",        "  c None",         ". c #1F3F7F",      "+ c #F0F0F0",
    "# c #D04020",      "                ", " .............. ", " .++++++++++++. ",
    " .+..........+. ", " .++++++++++++. ", " .+.  .  .  .+. ", " .++++++++++++. ",
    " .+..........+. ", " .++++++++++++. ", " .++++++++++++. ", " .+##########+. ",
    " .+######+++++. ", " .++++++++++++. ", " .............. ", "                ",
    "                ",
};

}  // namespace

wxIcon BorinIcon() { return wxIcon(kBorinIcon); }
