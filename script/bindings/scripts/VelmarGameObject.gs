// Script objects backed by an asset: PropertyObject takes and gives the
// object's properties; VelmarGameObject receives its asset in Init, which a
// derived class must pass on with inherited(asset), and issues, re-issues,
// merges and validates the security tokens of its asset.

include "gs.gs"
include "soup.gs"
include "kuid.gs"
include "asset.gs"
include "SecurityToken.gs"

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

  // A token granting the named rights to the owner's asset.
  public native SecurityToken IssueSecurityToken(KUID owner, string[] rights);
  // A token's rights passed on to another owner; null when this object may
  // not re-issue it.
  public native SecurityToken IssueSecurityToken(SecurityToken token, KUID owner, string[] rights);
  // The union of the tokens; null when the array holds none.
  public native SecurityToken MergeSecurityTokens(SecurityToken[] tokens);
  // Whether the issuer granted this object's asset the right.
  public native bool Validate(SecurityToken token, VelmarGameObject issuer, string right);
  public native bool Validate(SecurityToken token, KUID issuer, string right);
};
