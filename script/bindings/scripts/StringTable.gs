// StringTable: the texts of an asset's "string-table", falling back to the
// program's scenario texts, with ten parameters that GetString puts in for
// "$0" to "$9".

include "gs.gs"

class StringTable isclass GSObject {
  public native string GetLanguage();
  public native void ClearParams();
  public native void SetParam(int index, string value);
  public native string GetString(string key);
};
