// Usage page views over the daemon's HTTP service.
//
// The query of "/__utm.gif", in this order: utmwv=5.3.9, utms=1, utmn (hit
// number), utmhn (page host), utmcs=ISO-8859-1, utmsr and utmvp (the display's
// target size), utmsc=24-bit, utmul=en-us, utmje=0, utmfl=-, utmhid (page-load
// number), utmr (referrer), utmp (page), utmac (account), utmcc (cookie) and
// utmu=qB~. The page, the referrer and the cookie are sent percent-escaped.
#include "util/analytics.h"

#include <cstdint>
#include <mutex>
#include <string>

#include "assetdb/http_request.h"
#include "assetdb/service_settings.h"
#include "assetdb/visitor_id.h"
#include "engine/os.h"
#include "foundation/cx/parsed_url.h"
#include "foundation/cx/random.h"
#include "foundation/cx/time_date.h"
#include "platform/byte_order.h"

namespace {

// The daemon's transfer option for a request whose answer nobody reads.
constexpr int32_t kPixelRequestMode = 2;
constexpr int32_t kNoLimit = -1;
constexpr uint32_t kLow31Bits = 0x7FFFFFFF;

// Process-wide page-view state; every field is guarded by `lock`.
struct AnalyticsState {
    std::mutex lock;
    bool started = false;  // the first view has been counted
    uint32_t hitNumber = 0;
    uint32_t pageLoadNumber = 0;
    uint64_t firstVisit = 0;  // seconds since 1970
    uint64_t previousVisit = 0;
    uint32_t visitCount = 0;
    std::string lastPage = "-";
};

AnalyticsState& State() {
    // Never destroyed: a worker may report a view while the process ends.
    static AnalyticsState* state = new AnalyticsState;
    return *state;
}

bool Unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

// The visitor id text padded with leading zeros to 16 digits and read as
// hexadecimal: the first 4 of exactly 8 bytes, little-endian, top bit
// cleared; "0" for any other length.
std::string VisitorNumber(const CXString& id) {
    std::string padded(id.Text(), static_cast<size_t>(id.Length()));
    if (padded.size() < 16)
        padded.insert(0, 16 - padded.size(), '0');
    const CXString bytes = CXString::FromHex(CXString(padded.data(), int(padded.size())));
    if (bytes.Length() != 8)
        return "0";
    const uint32_t value =
        platform::LoadLE32(reinterpret_cast<const uint8_t*>(bytes.Text())) & kLow31Bits;
    return std::to_string(value);
}

}  // namespace

CXString PercentEncode(const char* text) {
    if (text == nullptr)
        return CXString();
    CXString out;
    for (const char* p = text; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (Unreserved(c))
            out.AppendChar(*p);
        else
            out.AppendFormat("%%%02x", unsigned(c));
    }
    return out;
}

void SendAnalyticsPageView(const char* section, const char* page) {
    if (!VADHttpServiceExists())
        return;
    // Without a host a pixel request would only hand the visitor id to
    // whatever the daemon made of an empty one.
    const VADAnalyticsSettings settings = VADAnalyticsServiceSettings();
    if (settings.host.IsEmpty())
        return;
    std::string host = settings.host.c_str();
    if (host.back() == '/')
        host.pop_back();

    CXString request;
    {
        AnalyticsState& s = State();
        std::lock_guard<std::mutex> hold(s.lock);
        const bool first = !s.started;
        if (first) {
            s.hitNumber = RandomUInt32() & kLow31Bits;
            s.pageLoadNumber = RandomUInt32() & kLow31Bits;
        }

        int width = 0, height = 0;
        if (Nimb::RenderKernel* kernel = Nimb::ToolRenderKernel())
            if (Nimb::Display* display = kernel->GetDisplay())
                display->GetTargetSize(width, height);

        const std::string visitor = VisitorNumber(VADGetAnalyticsVisitorId());

        const uint64_t now = static_cast<uint64_t>(GetTimeMs1970()) / 1000;
        if (first) {
            s.firstVisit = now;
            s.previousVisit = now;
            s.started = true;
        }
        ++s.visitCount;

        CXString cookie =
            CXString::Format("__utma%%3D%u.%s.%llu.%llu.%llu.%u%%3B", settings.domainHash,
                             visitor.c_str(), static_cast<unsigned long long>(s.firstVisit),
                             static_cast<unsigned long long>(s.previousVisit),
                             static_cast<unsigned long long>(now), s.visitCount);
        cookie.AppendFormat(
            "%%2B__utmz%%3D%u.%lld.1.1.utmcsr%%3D%s%%7Cutmccn%%3D%s%%7Cutmcmd%%3D%s%%3B",
            settings.domainHash, static_cast<long long>(now), "(direct)", "(direct)", "(none)");

        const std::string referrer = s.lastPage;
        s.lastPage = CXString::Format("%%2f%s%%2e%s", PercentEncode(section).Text(),
                                      PercentEncode(page).Text())
                         .Text();

        request = CXString(host.c_str());
        request.AppendFormat("/__utm.gif?utmwv=5.3.9&utms=1&utmn=%u", s.hitNumber);
        request.AppendFormat("&utmhn=%s&utmcs=ISO-8859-1", settings.pageHost.c_str());
        request.AppendFormat("&utmsr=%dx%d&utmvp=%dx%d", width, height, width, height);
        request.AppendFormat("&utmsc=24-bit&utmul=en-us&utmje=0&utmfl=-&utmhid=%u",
                             s.pageLoadNumber);
        request.AppendFormat("&utmr=%s&utmp=%s", referrer.c_str(), s.lastPage.c_str());
        request.AppendFormat("&utmac=%s&utmcc=%s&utmu=qB~", settings.account.c_str(),
                             cookie.Text());
        s.previousVisit = now;
    }

    ParsedURL url;
    url.Parse(request.Text());
    if (VADHttpRequest* transfer = VADHttpRequest::Start(url, kPixelRequestMode, kNoLimit))
        transfer->Release(true);
}

void ResetAnalyticsForTest() {
    AnalyticsState& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    s.started = false;
    s.hitNumber = s.pageLoadNumber = 0;
    s.firstVisit = s.previousVisit = 0;
    s.visitCount = 0;
    s.lastPage = "-";
}
