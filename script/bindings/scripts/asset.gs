// Asset: one asset of the asset database, the same object for every lookup
// of its KUID in a script context. Its information is asked once and kept;
// names of KUID-table entries and files are not case sensitive.

include "gs.gs"
include "soup.gs"
include "kuid.gs"
include "KUIDList.gs"
include "Image.gs"
include "StringTable.gs"

class Asset isclass GSObject {
  public native KUID GetKUID();
  public native string GetLocalisedName();
  public native string GetLocalisedDescription();
  public native string GetCreatorName();
  public native bool IsCreatedByLocalUser();
  // The KUID of the entry in "kuid-table" or "optional-kuid-table"; a
  // missing entry is a script error.
  public native KUID LookupKUIDTable(string name);
  public native Asset FindAsset(string name);
  public native StringTable GetStringTable();
  // The configuration, read only.
  public native Soup GetConfigSoup();
  public native KUIDList GetDependencyList();
  public native bool SupportsVelmarBuildVersion(float build);
  // An image file of the asset's folder; null when it does not load.
  public native Image LoadImage(string name);
  public native bool IsLocallyModified();
  public native string GetInfoURL();
  public native bool GetIsFavorite();
  public native void SetIsFavorite(bool favorite);
  public native Asset GetParent();
  public native string GetCategoryEra();
  public native string GetCategoryRegion();
  public native string GetCategoryClass();
  public native string GetDateInstalled();
  public native bool GetIsFaulty();
  public native bool GetIsMissingDependencies();
  public native bool GetHasIncompletePrerequisites();
  // The named child of the configuration's "rule-data", read only; null
  // when it is absent.
  public native Soup GetSessionRuleData(string name);
  public native bool IsLocal();
  public native bool IsBuiltIn();
  public native bool IsPayware();
  public native bool IsOnTheCrateport();
};
