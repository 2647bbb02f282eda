// KUIDList: an ordered list of KUIDs without repeats. Lists that the
// program hands out are locked: their changing methods raise a script error.

include "gs.gs"
include "kuid.gs"

class KUIDList isclass GSObject {
  public native int CountKUIDs();
  // Appends the KUID unless the list holds it.
  public native void AddKUID(KUID kuid);
  public native void RemoveKUID(KUID kuid);
  public native bool HasKUID(KUID kuid);
  // From 0; an index out of range is a script error.
  public native KUID GetIndexedKUID(int index);
  // This list becomes a copy of the other.
  public native void Copy(KUIDList other);
  public native void Clear();
  public native bool IsLocked();
};
