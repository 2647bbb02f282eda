// The classes every Velmar script sees (the built-in ones, Soup, KUID,
// Asset and Library) and the program's base natives: pause, clocks,
// libraries and assets, asset searches, system calls, logging and the
// program's version. The base natives work in the program's script context
// only.

include "gs.gs"
include "soup.gs"
include "kuid.gs"
include "asset.gs"
include "Library.gs"

static class VelmarScriptBase {
  public native void SetGamePaused(GameObject target, bool paused);
  public native bool IsGamePaused();
  // Seconds since the context's first tick.
  public native float GetSeconds();
  // The time of day: 0.5 at midnight, 1.0 at noon, 0.25 at 18:00.
  public native float GetNormalizedSystemTime();
  public native int GetSystemYear();
  public native int GetSystemMonth();
  public native int GetSystemDate();
  public native int GetSystemHour();
  public native int GetSystemMinute();
  public native int GetSystemSecond();
  // The library asset's shared object; null when there is none.
  public native Library GetLibrary(KUID kuid);
  public native Asset FindAsset(KUID kuid);
  // Local, enabled, listed, compatible assets of a kind (and categories).
  public native Asset[] GetAssetList(string kind);
  public native Asset[] GetAssetList(string kind, string categories);
  public native KUID[] SearchAssets(string text, bool localOnly);
  public native Asset[] FindUpdatedAssets();
  public native Soup VelmarSystemCall(string name, Soup arguments);
  public native bool OpenURL(string url);
  public native void Log(string text);
  public native float GetVelmarVersion();
  public native int GetVelmarBuild();
  public native KUID CloneKUID(KUID kuid);
};
