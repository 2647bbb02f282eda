// The creator's name of an asset: its information record's user id looked up
// in the author-name cache.
#include "util/author_name.h"

#include "assetdb/asset_requests.h"
#include "assetdb/author_cache.h"

Nimb::PString GetAssetAuthorName(const KUID& kuid) {
    VADAssetInfo info;
    VADGetAssetInfo(kuid, info, kVADInfoAll);
    Nimb::PString name;
    VADGetAuthorName(info.authorId, name);
    return name;
}
