// Image: a picture in memory that scripts make, resize, draw on and write
// text on. Points, lines, outlines and text take the line colour; filled
// areas and cleared pictures the fill colour. Sizes above 8192 x 8192 are
// refused with a script error.

include "gs.gs"
include "soup.gs"

class Image isclass GSObject {
  // A new picture of that size in the fill colour; none when a side is 0
  // or less.
  public native void Clear(int width, int height);
  // scale: the old content stretched over the new size; otherwise kept in
  // its pixel size at the top left, transparent black elsewhere.
  public native void Resize(int width, int height, bool scale);
  public native int GetWidth();
  public native int GetHeight();
  // Components from 0 to 1.
  public native void SetLineColor(float red, float green, float blue, float alpha);
  public native void SetFillColor(float red, float green, float blue, float alpha);
  public native void DrawPoint(int x, int y);
  // Filled, then outlined; x2 and y2 lie just outside.
  public native void DrawRect(int x1, int y1, int x2, int y2);
  public native void DrawLine(int x1, int y1, int x2, int y2);
  public native void DrawCircle(int x, int y, int radius);
  public native void DrawTriangle(int x1, int y1, int x2, int y2, int x3, int y3);
  // The source picture (or its part sx1..sx2, sy1..sy2) blended in at
  // (x1, y1) in its own size.
  public native void DrawImage(int x, int y, Image source);
  public native void DrawImage(int x1, int y1, int x2, int y2, Image source);
  public native void DrawImage(int x1, int y1, int x2, int y2, Image source, int sx1, int sy1, int sx2, int sy2);
  public native void SetTextFont(string face, int points);
  public native int MeasureTextWidth(string text);
  public native void DrawText(int x, int y, string text);
  public native Soup ExportImage();
  public native void ImportImage(Soup data);
};
