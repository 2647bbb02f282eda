// A script library: one shared object per script context, reached with
// VelmarScriptBase.GetLibrary; a Menu is what the host shows for its
// system-menu icon. LibraryCallNative calls a function of the
// library's native plugin; GetOnlineAccess the asset's OnlineAccess
// object.

include "gs.gs"
include "asset.gs"
include "VelmarGameObject.gs"
include "OnlineAccess.gs"

class Menu isclass GSObject { };

class Library isclass VelmarGameObject {
  public native string LibraryCallNative(string function, string[] texts, GSObject[] objects);
  public native OnlineAccess GetOnlineAccess();
  public native void AddSystemMenuIcon(Asset icon, string text, string tooltip);
  public native void AddSystemMenuIcon(Asset icon, string text, string tooltip, bool shown);
  public native void BlinkSystemMenuIcon(int count);
  public native void RemoveSystemMenuIcon();
  public native void ShowSystemMenuIconMenu(Menu menu);
  public native void HideSystemMenuIconMenu();
  public native void PlaySoundScriptEvent(string name);
  public native void StopSoundScriptEvent(string name);
};
