// KUID: an asset's identifier. KUID objects come from the program (one object
// per KUID in a script context); their methods are native.

include "gs.gs"

class KUID isclass GSObject {
  // "<kuid:u:c>" or "<kuid2:u:c:v>"; "<NULL>" for the NULL KUID.
  public native string GetTagString();
  // "<kuid:u:c>" whatever the version.
  public native string GetUnversionedTagString();
  public native string AsString();
  // The same user and content ids with version 0 (127 for a negative user id).
  public native KUID GetBaseKUID();
  // The asset's name in the user's language; empty when it is unknown.
  public native string GetLocalisedName();
};
