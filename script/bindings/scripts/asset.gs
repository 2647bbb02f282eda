// Asset: one asset of the asset database, as a script sees it. Asset objects
// come from the program (one object per asset in a script context).

include "gs.gs"

class Asset isclass GSObject {
};
