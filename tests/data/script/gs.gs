// The built-in library "gs.gsl" as the tests build it: the base classes whose
// natives the script machine registers. Message has no base, so that its
// members fill cells 2 to 6 in the order the runtime writes them.

class GSObject {
  public native string GetGSClassName();
};

class GameObject isclass GSObject {
  public native void SendMessage(GameObject dst, string major, string minor);
  public native void SendMessage(GameObject dst, string major, string minor, GSObject param);
  public native void PostMessage(GameObject dst, string major, string minor, float seconds);
  public native void PostMessage(GameObject dst, string major, string minor, GSObject param, float seconds);
  public native void ClearMessages(string major, string minor);
  public native void AddHandler(GameObject target, string major, string minor, string handler);
  public native void Sniff(GameObject target, string major, string minor, bool state);
  public native void Sleep(float seconds);
  public native int GetId();
  public native string GetName();
  public native void Exception(string reason);
};

class Message {
  public string major;
  public string minor;
  public GameObject src;
  public GameObject dst;
  public GSObject paramSoup;
};

static class Router {
  public native GameObject GetGameObject(int id);
  public native GameObject GetForeignGameObject(int id);
  public native GameObject GetGameObject(string name);
  public native void Info();
  public native void PostMessage(int src, int dst, string major, string minor, float seconds);
  public native GameObject GetCurrentThreadGameObject();
};

