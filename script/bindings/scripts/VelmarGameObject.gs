// Script objects backed by an asset: PropertyObject takes and gives the
// object's properties; VelmarGameObject receives its asset in Init, which a
// derived class must pass on with inherited(asset).

include "gs.gs"
include "soup.gs"
include "asset.gs"

class PropertyObject isclass GameObject {
  public void SetProperties(Soup soup) { }
  public Soup GetProperties() { return null; }
  public string LibraryCall(string function, string[] texts, GSObject[] objects) { return ""; }
  public void SetPropertyValue(string name, int value) { }
  public void SetPropertyValue(string name, float value) { }
  public void SetPropertyValue(string name, string value) { }
  public void SetPropertyValue(string name, string value, int index) { }
};

class VelmarGameObject isclass PropertyObject {
  Asset asset;
  public void Init(Asset self) { asset = self; }
  public Asset GetAsset() { return asset; }
};
