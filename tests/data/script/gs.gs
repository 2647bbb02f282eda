// The built-in library "gs.gsl" as the script tests compile it: the classes
// whose functions the script machine provides natively.

// String handling: trimming and case change the string in place; a null or
// empty separator set means blank, tab, carriage return, line feed and
// vertical tab.
static class Str
{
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
static class Math
{
  public native float Rand(float min, float max);
  public native int Rand(int min, int max);
  public native float Sqrt(float value);
};
