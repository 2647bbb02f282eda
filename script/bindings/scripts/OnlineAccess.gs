// OnlineAccess: an asset's access to the online messaging service, from its
// library's GetOnlineAccess. Status: 0 no account, 1 idle, 2 login failed,
// 3 login refused, 5 link lost, 6 connecting, 7 online. The object posts
// "OnlineAccess" messages to itself: "StatusChange" and "ReceiveMessage".

include "gs.gs"
include "soup.gs"
include "OnlineGroup.gs"

class OnlineAccess isclass GameObject {
  public native void Connect();
  public native int GetStatus();
  public native void Disconnect();
  public native string GetUsername();
  // The asset's local data under the key, copied into the soup.
  public native int GetLocalData(string key, Soup data);
  public native int SetLocalData(string key, Soup data);
  // 0 sent, 1 not online, 4 too many messages.
  public native int PostMessage(string user, Soup message);
  // 0 taken, 1 not online, 6 none waiting.
  public native int CollectMessage(string user, Soup message);
  public native OnlineGroup CreateGroup(int mode);
  public native OnlineGroup OpenGroup(string cookie, int mode);
  public native int PostOfflineMessage(Soup message);
  // 0 taken, 6 none waiting.
  public native int CollectOfflineMessage(Soup message);
};
