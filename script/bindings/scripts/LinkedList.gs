// Keyed entries and the two list helpers: SortInternal orders entries by
// key; AddInternal appends an entry, when unique is set only if no entry has
// the same key, value and object. LinkedData has no base, so its members
// fill cells 2, 3 and 4 as the helpers read them.

include "gs.gs"

class LinkedData {
  public string key;
  public int value;
  public GSObject data;
};

class LinkedList {
  public native void SortInternal(LinkedData[] items);
  public native void AddInternal(LinkedData[] items, LinkedData item, bool unique);
};
