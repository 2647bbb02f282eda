// ConstructorsBase: new, empty Soup, KUIDList and Image objects for classes
// that derive from it.

include "gs.gs"
include "soup.gs"
include "KUIDList.gs"
include "Image.gs"

class ConstructorsBase isclass GSObject {
  public native Soup NewSoup();
  public native KUIDList NewKUIDList();
  public native Image NewImage();
};
