// Soup: a container of named tags. A locked Soup is a read-only view: its
// changing methods raise a script error. Tag names are not case sensitive.

include "gs.gs"
include "kuid.gs"

class Soup isclass GSObject {
  public native bool IsLocked();
  public native int CountTags();
  // Forgets the container; other holders of it keep it unchanged.
  public native void Clear();
  public native void RemoveNamedTag(string name);
  // The index of the named tag, -1 when it is absent.
  public native int GetIndexForNamedTag(string name);
  public native float GetNamedTagAsFloat(string name, float def);
  public native float GetNamedTagAsFloat(string name);
  public native int GetNamedTagAsInt(string name, int def);
  public native int GetNamedTagAsInt(string name);
  public native string GetIndexedTagName(int index);
  public native string GetNamedTag(string name);
  // Null when the tag is absent or holds the NULL KUID.
  public native KUID GetNamedTagAsKUID(string name);
  // The container in the text config format.
  public native string AsString();
  public native void LogContents();
  // Adds the soup (shared) under the first free name "0", "1", ...
  public native void AddUniqueNamedSoup(Soup soup);
  // Replaces this container by a deep copy of the soup's.
  public native void Copy(Soup soup);
  public native void SetNamedTag(string name, Soup soup);
  public native void SetNamedTag(string name, KUID kuid);
  public native void SetNamedTag(string name, int value);
  public native void SetNamedTag(string name, float value);
  public native void SetNamedTag(string name, string value);
  // A Soup sharing this container (this Soup itself when locked).
  public native Soup GetSharedSoup();
  // The named child container, made when absent.
  public native Soup GetNamedSoupAdd(string name);
  // The named child container, locked when this Soup is.
  public native Soup GetNamedSoup(string name);
};
