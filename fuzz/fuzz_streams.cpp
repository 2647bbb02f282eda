// Fuzz target: arbitrary bytes through the stream record readers (TBuffer and
// TSubFile windows, mixed with writes and seeks) and through the KUID parser.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/kernel/pstring.h"
#include "foundation/data/kuid.h"
#include "foundation/data/tbuffer.h"
#include "foundation/data/tsubfile.h"

namespace {

void Fail(const char* what, int line) {
    std::fprintf(stderr, "fuzz_streams: check failed at line %d: %s\n", line, what);
    std::abort();
}
// The condition is stringized, so a failure prints both the expression that failed and its line.
#define Check(ok) ((ok) ? (void)0 : Fail(#ok, __LINE__))

void CheckStream(TStream& s) {
    int32_t e = s.GetError();
    // A stream may report only a memory or short-read error after any step; any other error code
    // aborts.
    Check(e == 0 || e == TStream::kErrorMemory || e == TStream::kErrorShortRead);
    Check(s.Tell() >= 0);
}

void ParseKuid(const std::string& text) {
    KUID strict, lenient;
    // Even arbitrary text must yield a valid KUID in both modes. Whenever the strict parse gives
    // something other than NULL_KUID, the lenient parse must agree with it.
    strict.Parse(text.c_str(), true);
    lenient.Parse(text.c_str(), false);
    Check(strict.IsValid() && lenient.IsValid());
    if (strict != NULL_KUID)
        Check(lenient == strict);
    // Every text form of a parsed KUID reads back as it.
    KUID back;
    back.Parse(lenient.GetTagString().c_str(), false);
    Check(back == lenient);
    back.Parse(lenient.GetShortString().Text(), false);
    // The short form must read back exactly unless the version differs from 127 for a negative
    // user id, or from 0 otherwise. For example, a user id of -3 with version 127 must round-trip.
    Check(back == lenient || lenient.version != (lenient.userId < 0 ? 127 : 0));
}

// One operation on the stream, chosen and parameterised by the input.
void Step(FuzzedDataProvider& in, TStream& s) {
    // Each step draws both its operation and its parameters from the same provider, so a step's
    // argument bytes shift every later choice.
    switch (in.ConsumeIntegralInRange<int>(0, 15)) {
    case 0: {
        int32_t v;
        s.ReadInt32(v, -1);
        break;
    }
    case 1: {
        int16_t a;
        int64_t b;
        s.ReadInt16(a, 0);
        s.ReadInt64(b, 0);
        break;
    }
    case 2: {
        float f;
        bool b;
        s.ReadFloat(f, 0);
        s.ReadBool(b, false);
        break;
    }
    case 3: {
        std::string t;
        s.ReadString(t);
        // A string record read back must stay under the record cap whatever length the bytes
        // claim.
        Check(t.size() < TStream::kMaxStringRecord);
        break;
    }
    case 4: {
        Nimb::PString t;
        s.ReadPString(t);
        Check(t.Length() < TStream::kMaxStringRecord);
        break;
    }
    case 5: {
        KUID k;
        s.ReadKUID(k);
        break;
    }
    case 6: {
        // Up to 9000 bytes are asked for, which can exceed what remains. The count read must never
        // exceed the count asked.
        std::vector<uint8_t> dst(in.ConsumeIntegralInRange<size_t>(0, 9000));
        Check(s.ReadBytes(dst.data(), dst.size()) <= dst.size());
        break;
    }
    case 7: {
        int32_t arr[40];
        s.ReadInt32Array(arr, in.ConsumeIntegralInRange<size_t>(0, 40));
        break;
    }
    case 8:
        // Offsets of plus or minus 70000 under each of the three origins reach before the start
        // and past the end of any body of at most 12000 bytes.
        s.Seek(in.ConsumeIntegralInRange<int64_t>(-70000, 70000),
               in.ConsumeIntegralInRange<int>(0, 2));
        break;
    case 9: {
        int64_t here = s.Tell();
        int64_t size = s.GetSize();
        Check(size >= 0);
        // A window written past its end clamps the position back to its end.
        if (dynamic_cast<TSubFile*>(&s))
            here = std::min(here, size);
        Check(s.Tell() == here);
        break;
    }
    case 10:
        s.Rewind();
        Check(s.Tell() == 0);
        break;
    case 11:
        s.WriteInt32(in.ConsumeIntegral<int32_t>());
        break;
    case 12:
        s.WriteString(in.ConsumeRandomLengthString(300));
        break;
    case 13: {
        // This wraps one byte in a sized block, so the size field is written back behind the
        // current position.
        int64_t start = s.BeginSizedBlock();
        s.WriteUInt8(1);
        s.EndSizedBlock(start);
        break;
    }
    case 14:
        // The 600-byte range reaches past the end of short bodies and windows.
        s.WriteUInt32At(in.ConsumeIntegralInRange<int64_t>(0, 600), 0xFEEDCEEB);
        break;
    case 15:
        s.IsEOF();
        break;
    }
    CheckStream(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);

    ParseKuid(in.ConsumeRandomLengthString(64));

    // An empty body skips the write, and the buffer then starts out empty.
    std::vector<uint8_t> body =
        in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 12000));
    Nimb::DynamicBuffer db(0, 512);
    if (!body.empty())
        db.Write(body.data(), static_cast<uint32_t>(body.size()), 1);
    db.SetPosition(0);
    TBuffer buf(&db, false);

    int steps = in.ConsumeIntegralInRange<int>(0, 64);
    for (int i = 0; i < steps && in.remaining_bytes() > 0; ++i) {
        // Roughly one step in eight opens a window. For example, at Tell 100 with extent 500, the
        // window covers 100 to 600, which may reach past the buffer's end.
        if (in.ConsumeIntegralInRange<int>(0, 7) == 0) {
            int64_t start = buf.Tell();
            int64_t end = start + in.ConsumeIntegralInRange<int64_t>(0, 9000);
            // The window lives only for this block, and later steps act on buf again from wherever
            // the window left it.
            TSubFile sub(&buf, start, end);
            int inner = in.ConsumeIntegralInRange<int>(0, 16);
            for (int j = 0; j < inner && in.remaining_bytes() > 0; ++j)
                Step(in, sub);
        } else {
            Step(in, buf);
        }
    }
    // Whatever remains reads as KUID texts in both modes.
    ParseKuid(in.ConsumeBytesAsString(in.remaining_bytes()));
    return 0;
}
