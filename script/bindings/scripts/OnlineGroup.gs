// OnlineGroup: a message group of the online service that several users
// join. Groups come from OnlineAccess.CreateGroup and OnlineAccess.OpenGroup.
// Status: 0 not joined, 1 joining, 2 joined, 3 closed. The group posts
// "OnlineGroup" messages to itself ("StatusChange", "UsersChange",
// "ReceiveMessage") and, per user, "OnlineGroup.UserAdded",
// "OnlineGroup.UserRemoved" or "OnlineGroup.UserStatus" with the user's name.

include "gs.gs"
include "soup.gs"

class OnlineGroup isclass GameObject {
  public native void Connect();
  public native int GetStatus();
  public native void Disconnect();
  // The group's name once joined; empty before.
  public native string GetOnlineGroupCookie();
  public native void AddUser(string user);
  public native void RemoveUser(string user);
  public native int CountUsers();
  public native string GetIndexedUser(int index);
  public native int FindUser(string user);
  public native int GetUserStatus(int index);
  // 0 sent, 1 not available, 4 too many messages.
  public native int PostMessage(Soup message);
  // 0 taken, 1 not online, 6 none waiting.
  public native int CollectMessage(string user, Soup message);
  public native void SetModeFlags(int a, int b);
  public native void SetUserModeFlags(string user, int a, int b);
  public native int GetUserModeFlags(string user);
};
