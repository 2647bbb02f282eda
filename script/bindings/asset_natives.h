// The natives of the script class "Asset" (GSOAsset): the asset's
// information, configuration, KUID tables, string table, images, date and
// rule data. Information natives answer from the object's cached record;
// only GetLocalisedDescription, IsLocallyModified, IsLocal and IsBuiltIn ask
// the daemon on every call.
#pragma once

class GSMachine;

namespace GSAssetNatives {

// Before "asset.gsl" links.
void RegisterNatives(GSMachine& machine);

}  // namespace GSAssetNatives
