// The built-in library "gs.gsl" as the tests build it: the classes whose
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

// String handling: trimming and case change the string in place; a null or
// empty separator set means blank, tab, carriage return, line feed and
// vertical tab.
static class Str {
  public native void TrimLeft(string s, string separators);
  public native void TrimRight(string s, string separators);
  public native int ToInt(string s);
  public native float ToFloat(string s);
  public native void ToUpper(string s);
  public native void ToLower(string s);
  public native string[] Tokens(string s, string separators);
  public native int UnpackInt(string s);
  public native float UnpackFloat(string s);
  public native string UnpackString(string s);
  public native int Find(string s, string text, int start);
};

// Random numbers between min and max, never reaching max; square roots.
static class Math {
  public native float Rand(float min, float max);
  public native int Rand(int min, int max);
  public native float Sqrt(float value);
};
