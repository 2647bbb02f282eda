// SecurityToken: rights that the script objects of one asset grant to other
// assets. Tokens come from the program (VelmarGameObject issues, re-issues,
// merges and validates them); a script cannot read or change their rights.

include "gs.gs"

class SecurityToken isclass GSObject {
  // Whether any asset the token grants rights to is locally modified.
  public native bool IsOwnerLocallyModified();
};
