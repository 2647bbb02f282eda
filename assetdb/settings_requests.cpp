// Settings soups and script local data: requests 100 to 122.
#include "assetdb/settings_requests.h"

#include "assetdb/request_codes.h"
#include "assetdb/vad_request.h"
#include "tags/binary_format.h"

namespace {

// A soup counts as empty when it is null or holds no tags, and both cases are treated the same
// when written.
bool IsEmptySoup(const Soup& soup) { return soup.IsNull() || soup.CountTags() == 0; }

// A null soup writes an empty tree.
void WriteSoup(TBuffer& body, const Soup& soup) {
    // Null and tagless soups both go out as a default-constructed Soup(), so the daemon receives
    // the same empty tree in either case.
    WriteBinarySoup(IsEmptySoup(soup) ? Soup() : soup, body);
}

// A reply that holds no readable tree gives a null soup.
Soup ReadSoup(TBuffer& reply) {
    Soup soup;
    // When the tree can't be read, a fresh Soup() is returned rather than the partly filled one.
    if (!ReadBinarySoup(soup, reply))
        return Soup();
    return soup;
}

Nimb::PString LowerKey(const Nimb::PString& key) {
    Nimb::PString lower = key;
    lower.ToLower();
    return lower;
}

}  // namespace

Soup VADLoadSettings(const Nimb::PString& name) {
    VADBody body, reply;
    body.WritePString(name);
    // A failed request and an unreadable reply both give a null soup, so the caller can't tell
    // them apart.
    return VADRequest(kVADLoadSettings, body, reply) ? ReadSoup(reply) : Soup();
}

bool VADSaveSettings(const Nimb::PString& name, Soup& soup) {
    VADBody body;
    body.WritePString(name);
    WriteSoup(body, soup);
    // The post's outcome is not looked at, so the function returns true in every case.
    VADPost(kVADSaveSettings, body);
    // The handle is cleared only after the soup has been serialized into the body.
    soup.Clear();
    return true;
}

Nimb::PString VADGetSettingString(const Nimb::PString& name, const Nimb::PString& key) {
    VADBody body, reply;
    body.WritePString(name);
    body.WritePString(key);
    Nimb::PString value;
    // When the request fails, value is never read into and stays empty.
    if (VADRequest(kVADGetSettingString, body, reply))
        reply.ReadPString(value);
    return value;
}

bool VADSetSettingInt(const Nimb::PString& name, const Nimb::PString& key, int32_t value) {
    VADBody body;
    body.WritePString(name);
    body.WritePString(key);
    body.WriteInt32(value);
    VADPost(kVADSetSettingInt, body);
    return true;
}

Soup VADGetLocalData(const KUID& owner, const Nimb::PString& key) {
    // An empty key returns a null soup before any request is built.
    if (key.IsEmpty())
        return Soup();
    VADBody body, reply;
    owner.WriteToStream(body);
    // The key is lower-cased, so "Foo" and "foo" address the same entry.
    body.WritePString(LowerKey(key));
    return VADRequest(kVADGetLocalData, body, reply) ? ReadSoup(reply) : Soup();
}

void VADSetLocalData(const KUID& owner, const Nimb::PString& key, const Soup& soup) {
    if (key.IsEmpty())
        return;
    VADBody body;
    owner.WriteToStream(body);
    body.WritePString(LowerKey(key));
    WriteSoup(body, soup);
    VADPost(kVADSetLocalData, body);
}
