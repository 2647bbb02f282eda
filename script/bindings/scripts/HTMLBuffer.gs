// HTMLBuffer: text collected for a small HTML page. Print appends text as
// it is; Escape appends it with "&", "<" and ">" escaped and each line end
// as "<br>".

include "gs.gs"

class HTMLBuffer isclass GSObject {
  public native void Clear();
  // True until text was escaped into the buffer.
  public native bool IsEmpty();
  public native string AsString();
  public native void Print(string text);
  public native void Escape(string text);
};

static class HTMLBufferStatic {
  public native HTMLBuffer Construct();
};
