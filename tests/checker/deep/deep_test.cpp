// The deep check (--deep) against local servers: HLS masters, media
// playlists and segments, DASH manifests and their initialization segments,
// HTML pages and media files, each through the verdict, the reason, the
// stream facts and the requests the servers saw.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "checker/prober.hpp"
#include "playlist/entry_headers.hpp"
#include "support/canned_server.hpp"
#include "support/http_server.hpp"
#include "support/run_context.hpp"
#include "utils/utils.hpp"

namespace {

namespace checker = chanvet::checker;
using chanvet::checker::Reason;
using chanvet::playlist::Channel;
using chanvet::playlist::EntryHeaders;
using chanvet::playlist::Playlist;
using chanvet::testing::LocalServer;
using chanvet::testing::TestRun;
using chanvet::testing::tsBytes;

// An ftyp box, then the start of a moov box.
std::string mp4Bytes() {
  // The length is passed because the bytes contain NULs, at which a plain C string would end. The
  // literal is split after \x18 because the f of ftyp is a hex digit and would be taken into the
  // escape. 0x18 is 24, the size of the whole ftyp box.
  std::string s(
      "\0\0\0\x18"
      "ftypisom\0\0\x02\0isomiso2",
      24);
  // The header announces 256 bytes (0x100) but only 8 + 200 follow, like a file cut off by a short
  // range request.
  s.append("\0\0\x01\0moov", 8);
  s.append(200, '\0');
  return s;
}
// The start of a fragmented MP4 media segment, which opens with styp and moof where a whole file
// has ftyp and moov. The styp box is 24 bytes (0x18); the moof box says 64 (0x40), which the zeros
// more than fill.
std::string moofBytes() {
  std::string s(
      "\0\0\0\x18styp"
      "msdh\0\0\0\0msdhmsix",
      24);
  s.append("\0\0\0\x40moof", 8);
  s.append(100, '\0');
  return s;
}
// Served with status 200 in the tests, so the status alone cannot give it away as something other
// than a stream.
const std::string kHtml =
    "<!DOCTYPE html>\n<html><head><title>Sign in</title></head><body><form>login</form>"
    "</body></html>\n";

struct Route {
  Route() = default;
  Route(int status, std::string type, std::string body, std::string location = "", int delayMs = 0)
      : Status(status),
        Type(std::move(type)),
        Body(std::move(body)),
        Location(std::move(location)),
        DelayMs(delayMs) {}
  int Status = 200;
  std::string Type;
  std::string Body;
  std::string Location;  // a redirect
  int DelayMs = 0;
  int StallMs = 0;  // the head goes at once, then no body byte for this long
};

// What a server saw of one request.
struct Hit {
  std::string Server, Path, Range, Agent, Authorization, Cookie;
};

// Two servers with a table of routes each; every request is recorded.
class Origins {
 public:
  Origins() {
    for (auto* s : {&here_, &there_}) {
      const std::string name = s == &here_ ? "here" : "there";
      s->server().Get(".*", [this, name](const httplib::Request& req, httplib::Response& res) {
        Route r;
        {
          std::lock_guard lock(mu_);
          hits_.push_back({name, req.path, req.get_header_value("Range"),
                           req.get_header_value("User-Agent"),
                           req.get_header_value("Authorization"), req.get_header_value("Cookie")});
          auto& routes = name == "here" ? hereRoutes_ : thereRoutes_;
          auto it = routes.find(req.path);
          if (it == routes.end()) {
            res.status = 404;
            res.set_content("no such file", "text/plain");
            return;
          }
          r = it->second;
        }
        if (r.DelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(r.DelayMs));
        if (!r.Location.empty()) {
          res.set_redirect(r.Location, 302);
          return;
        }
        res.status = r.Status;
        if (r.StallMs > 0) {
          const int stall = r.StallMs;
          res.set_chunked_content_provider(r.Type, [stall](std::size_t, httplib::DataSink& sink) {
            std::this_thread::sleep_for(std::chrono::milliseconds(stall));
            sink.done();
            return true;
          });
          return;
        }
        res.set_content(r.Body, r.Type);
      });
    }
    here_.Start();
    there_.Start();
  }

  // Under the lock: the servers' threads read the routes.
  void Here(const std::string& path, Route r) {
    std::lock_guard lock(mu_);
    hereRoutes_[path] = std::move(r);
  }
  void There(const std::string& path, Route r) {
    std::lock_guard lock(mu_);
    thereRoutes_[path] = std::move(r);
  }
  std::string HereUrl(const std::string& path) const { return here_.Url(path); }
  std::string ThereUrl(const std::string& path) const { return there_.Url(path); }

  // The paths one channel's check asked for, in order: those under `prefix`
  // on either server.
  std::vector<std::string> PathsUnder(const std::string& prefix) {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    // Both servers append to this one list, so the order holds across them, as when a redirect
    // leads from one to the other. Pass the prefix with its closing slash: "/dash" would also
    // match "/dashdead/live.mpd".
    for (const Hit& h : hits_)
      if (h.Path.rfind(prefix, 0) == 0) out.push_back(h.Server + ":" + h.Path);
    return out;
  }
  std::vector<Hit> Hits() {
    std::lock_guard lock(mu_);
    return hits_;
  }

 private:
  // Declared before the servers so that it is destroyed after them: their threads use the mutex,
  // the routes and the hits.
  std::mutex mu_;
  std::map<std::string, Route> hereRoutes_, thereRoutes_;
  std::vector<Hit> hits_;
  LocalServer here_{16};
  LocalServer there_{16};
};

std::string hlsType() { return "application/vnd.apple.mpegurl"; }

// Each pair is an attribute list and the URI that goes on the line below it. The order counts,
// because the check follows the first variant.
std::string master(const std::vector<std::pair<std::string, std::string>>& variants) {
  std::string m = "#EXTM3U\n#EXT-X-VERSION:3\n";
  for (const auto& [attrs, uri] : variants) m += "#EXT-X-STREAM-INF:" + attrs + "\n" + uri + "\n";
  return m;
}

// Without live the list ends in EXT-X-ENDLIST, and the check then takes the first segment; a live
// list has no end mark and its last segment is taken. The extra lines stand before the first
// segment, so a key, map or byte range given there applies to it.
std::string media(const std::vector<std::string>& segments, bool live,
                  const std::string& extra = "") {
  std::string m =
      "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:7\n" + extra;
  for (const auto& s : segments) m += "#EXTINF:6.0,\n" + s + "\n";
  if (!live) m += "#EXT-X-ENDLIST\n";
  return m;
}

// A master playlist longer than the first answer's 512 bytes: its second
// request reads it whole.
std::string longMaster(const std::string& uri) {
  std::string m = "#EXTM3U\n";
  // The first ten lines are 52 bytes and the last two 53, so with the 8 bytes of the header the
  // variant starts at byte 634. The first request, for bytes 0-511, cannot see it.
  for (int i = 0; i < 12; ++i)
    m += "## padding comment line to pass the probe's bytes " + std::to_string(i) + "\n";
  m += "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360\n" + uri + "\n";
  return m;
}

// The init argument may hold template variables: for the first representation $RepresentationID$
// becomes v720 and $Bandwidth$ becomes 3000000. The length matters too: with
// "$RepresentationID$/init.mp4" the manifest is 507 bytes and just fits the first answer's 512. A
// few more characters here would add a second request for the manifest and break the expected
// paths of the DASH cases.
std::string mpd(const std::string& init, const std::string& extra = "") {
  return "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"dynamic\">\n"
         "<Period id=\"1\">" +
         extra +
         "<AdaptationSet contentType=\"video\" mimeType=\"video/mp4\">\n"
         "<SegmentTemplate initialization=\"" +
         init +
         "\" media=\"$RepresentationID$/$Number$.m4s\"/>\n"
         "<Representation id=\"v720\" bandwidth=\"3000000\" width=\"1280\" height=\"720\" "
         "codecs=\"avc1.64001f\" frameRate=\"50\"/>\n"
         "<Representation id=\"v360\" bandwidth=\"800000\" width=\"640\" height=\"360\" "
         "codecs=\"avc1.4d401e\" frameRate=\"25\"/>\n"
         "</AdaptationSet></Period></MPD>\n";
}

// What the check should say about one channel. The cases fill it by position, so a new field in
// the middle shifts the values of every case.
struct Want {
  bool Online;
  Reason Why;
  std::string Kind;
  std::size_t Variants = 0;
  // Empty when the facts hold no height, as for a bare media playlist.
  std::string Resolution;  // WxH
  std::int64_t Bandwidth = 0;
  std::string Codecs;
  double FrameRate = 0;
  // the requests the servers saw for the channel, "server:path" in order
  std::vector<std::string> Paths;
};

// Name has to be the first folder of every path the channel touches, redirect targets included,
// because Expect picks out a channel's requests by "/Name/".
struct Case {
  std::string Name;  // the channel's folder on the servers
  std::string Title;
  std::string Entry;  // the URL path of the entry
  Want W;
};

class DeepTest : public ::testing::Test {
 protected:
  // Checks the playlist of the cases' entries with --deep.
  void Check(const std::vector<Case>& cases, std::uint64_t timeout = 0, bool entryHeaders = false,
             const std::string& extraLines = "") {
    std::string text = "#EXTM3U\n";
    for (const Case& c : cases) {
      text += "#EXTINF:-1," + c.Title + "\n" + extraLines + o.HereUrl(c.Entry) + "\n";
    }
    TestRun run;
    run.Options.Probe.Deep = true;
    run.Options.Probe.TimeoutSec = timeout;
    run.Options.Probe.EntryHeaders = entryHeaders;
    Playlist pls;
    pls.IsOnline = true;
    pls.Content = text;
    EntryHeaders headers;
    pls.ParseInPlace(entryHeaders ? &headers : nullptr);
    std::vector<checker::ProbeFact> facts;
    out = checker::CheckChannels(run.Context(), std::move(pls), entryHeaders ? &headers : nullptr,
                                 &facts);
    for (std::size_t i = 0; i < out.Channels->size(); ++i) {
      const Channel& ch = out.Channels->valueAt(i);
      byUrl[ch.URL] = {&ch, facts[i]};
    }
  }

  // `cutAfter`: the requests may end after that many of c.W.Paths (a check
  // that ran out of time has sent no more), else all of them are seen.
  void Expect(const Case& c, std::size_t cutAfter = SIZE_MAX) {
    SCOPED_TRACE(c.Name);
    // The key is the entry's URL as written in the playlist, with any suffix after a pipe still on
    // it.
    const auto it = byUrl.find(o.HereUrl(c.Entry));
    ASSERT_NE(it, byUrl.end());
    const Channel& ch = *it->second.first;
    const checker::ProbeFact& f = it->second.second;
    EXPECT_EQ(ch.IsOnline, c.W.Online) << ch.Error;
    EXPECT_EQ(checker::ReasonName(f.Why), checker::ReasonName(c.W.Why)) << ch.Error;
    // An offline channel's error opens with the name of its reason and a colon, so the text and
    // the fact have to agree.
    if (!c.W.Online) {
      EXPECT_EQ(ch.Error.rfind(std::string(checker::ReasonName(c.W.Why)) + ":", 0), 0u) << ch.Error;
    }
    // An assertion, since the lines below dereference it. Even an HTML page has stream facts, only
    // with an empty Kind.
    ASSERT_TRUE(f.Stream) << "no stream facts";
    EXPECT_EQ(f.Stream->Kind, c.W.Kind);
    EXPECT_EQ(f.Stream->Variants, c.W.Variants);
    const std::string res = f.Stream->Height > 0 ? std::to_string(f.Stream->Width) + "x" +
                                                       std::to_string(f.Stream->Height)
                                                 : "";
    EXPECT_EQ(res, c.W.Resolution);
    EXPECT_EQ(f.Stream->Bandwidth, c.W.Bandwidth);
    EXPECT_EQ(f.Stream->Codecs, c.W.Codecs);
    EXPECT_DOUBLE_EQ(f.Stream->FrameRate, c.W.FrameRate);
    // Not a field of Want but derived from the reason. DRM does not mean offline: the cases
    // expecting it have Online true.
    EXPECT_EQ(f.Stream->Drm, c.W.Why == Reason::Drm);
    const std::vector<std::string> seen = o.PathsUnder("/" + c.Name + "/");
    if (cutAfter == SIZE_MAX) {
      // Compares the full list in order, so a request too many, such as one for a key or an init
      // section, fails the case as surely as a missing one.
      EXPECT_EQ(seen, c.W.Paths);
    } else {
      ASSERT_GE(seen.size(), cutAfter);
      // Has to stop the test, because the next line builds a range ending at begin() +
      // seen.size(), which must not pass the end of the expected list.
      ASSERT_LE(seen.size(), c.W.Paths.size());
      EXPECT_EQ(seen, std::vector<std::string>(c.W.Paths.begin(), c.W.Paths.begin() + seen.size()));
    }
  }

  Origins o;
  Playlist out;
  std::map<std::string, std::pair<const Channel*, checker::ProbeFact>> byUrl;
};

TEST_F(DeepTest, VerdictsReasonsAndFacts) {
  // Eight packets of 188 bytes, 1504 in all, so a request for 512 bytes gets only a part of the
  // segment.
  const std::string seg = tsBytes(188 * 8);
  // The better variant stands second on purpose. The facts come from the highest bandwidth,
  // 5000000 with 1920x1080, while the requests follow the first one listed, hi/index.m3u8. With
  // the order reversed the two rules could not be told apart.
  const std::string twoVariants = master({
      {"BANDWIDTH=2500000,RESOLUTION=1280x720,CODECS=\"avc1.64001f,mp4a.40.2\",FRAME-RATE=50.000",
       "hi/index.m3u8"},
      {"BANDWIDTH=5000000,RESOLUTION=1920x1080,CODECS=\"avc1.640028,mp4a.40.2\",FRAME-RATE=25",
       "fhd/index.m3u8"},
  });
  // a master with a live variant: the first variant, then its live edge
  o.Here("/live/master.m3u8", {200, hlsType(), twoVariants});
  o.Here("/live/hi/index.m3u8", {200, hlsType(), media({"s1.ts", "s2.ts", "s3.ts"}, true)});
  // Only the last segment has a route, so a check that took s1.ts or s2.ts would get a 404 and
  // fail.
  o.Here("/live/hi/s3.ts", {206, "video/mp2t", seg});
  // the same master whose first variant is gone
  o.Here("/deadvar/master.m3u8", {200, hlsType(), twoVariants});
  // The second variant is alive, yet the case expects VariantUnreachable and no request for it: a
  // dead first variant is not made up for by the next.
  o.Here("/deadvar/fhd/index.m3u8", {200, hlsType(), media({"a.ts"}, false)});
  // segments that are 404, and segments that are an HTML page
  o.Here("/seg404/index.m3u8", {200, hlsType(), media({"x1.ts", "x2.ts"}, true)});
  o.Here("/seghtml/index.m3u8", {200, hlsType(), media({"x1.ts", "x2.ts"}, true)});
  o.Here("/seghtml/x2.ts", {200, "text/html", kHtml});
  // a VOD media playlist: the first segment
  o.Here("/vod/index.m3u8", {200, hlsType(), media({"v1.ts", "v2.ts"}, false)});
  o.Here("/vod/v1.ts", {200, "video/mp2t", seg});
  // fMP4 segments with an init section: the segment is checked
  o.Here("/fmp4/index.m3u8",
         {200, hlsType(), media({"f1.m4s", "f2.m4s"}, false, "#EXT-X-MAP:URI=\"init.mp4\"\n")});
  // init.mp4 gets no route, and the expected paths do not contain it: the segment is asked for
  // directly.
  o.Here("/fmp4/f1.m4s", {200, "video/mp4", moofBytes()});
  // an empty media playlist, and a master without variants
  o.Here("/empty/index.m3u8", {200, hlsType(), media({}, true)});
  // It names an audio rendition but has no EXT-X-STREAM-INF, so there is no variant to follow and
  // the verdict is EmptyPlaylist.
  o.Here("/novar/master.m3u8",
         {200, hlsType(),
          "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",URI=\"a.m3u8\"\n"});
  // SAMPLE-AES: online, drm
  o.Here("/drm/index.m3u8",
         {200, hlsType(),
          media({"d1.ts"}, false, "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://key\"\n")});
  // The segment is still fetched, so a DRM channel has to be reachable to count as online.
  o.Here("/drm/d1.ts", {200, "video/mp2t", seg});
  // AES-128 plays: not drm
  o.Here("/aes/index.m3u8",
         {200, hlsType(), media({"e1.ts"}, false, "#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin\"\n")});
  // k.bin has no route and is not among the expected paths: the key is not fetched.
  o.Here("/aes/e1.ts", {200, "video/mp2t", seg});
  // a playlist past the first answer's bytes is read again, whole
  o.Here("/long/master.m3u8", {200, hlsType(), longMaster("v/index.m3u8")});
  o.Here("/long/v/index.m3u8", {200, hlsType(), media({"l1.ts"}, false)});
  o.Here("/long/v/l1.ts", {200, "video/mp2t", seg});
  // a 403 whose body is a playlist is followed like any other
  o.Here("/forbidden/index.m3u8", {403, hlsType(), media({"g1.ts"}, false)});
  o.Here("/forbidden/g1.ts", {200, "video/mp2t", seg});
  // a 200 HTML page, an MP4 file, a TS stream, a JSON answer
  o.Here("/html/index.html", {200, "text/html", kHtml});
  o.Here("/mp4/movie.mp4", {206, "video/mp4", mp4Bytes()});
  o.Here("/ts/stream.ts", {206, "video/mp2t", seg});
  o.Here("/json/api", {200, "application/json", "{\"error\":\"expired\"}"});
  // DASH: an MPD with a live and with a dead initialization segment
  o.Here("/dash/live.mpd", {200, "application/dash+xml", mpd("$RepresentationID$/init.mp4")});
  o.Here("/dash/v720/init.mp4", {200, "video/mp4", mp4Bytes()});
  // The same manifest as above, but with no route for v720/init.mp4 in this folder, so the
  // initialization segment is a 404.
  o.Here("/dashdead/live.mpd", {200, "application/dash+xml", mpd("$RepresentationID$/init.mp4")});
  o.Here("/dashhtml/live.mpd", {200, "application/dash+xml", mpd("init-$Bandwidth$.mp4")});
  o.Here("/dashhtml/init-3000000.mp4", {200, "text/html", kHtml});
  // With the ContentProtection element the manifest grows to 565 bytes, past the first 512, hence
  // the second request for it in the expected paths.
  o.Here("/dashdrm/live.mpd",
         {200, "application/dash+xml",
          mpd("i.mp4",
              "<ContentProtection schemeIdUri=\"urn:uuid:edef8ba9-79d6-4ace-a3c8-"
              "27dcd51d21ed\"/>")});
  o.Here("/dashdrm/i.mp4", {200, "video/mp4", mp4Bytes()});

  // The codecs of the 5000000 variant, the second in the master, and not of the one that is
  // followed.
  const std::string masterFacts = "avc1.640028,mp4a.40.2";
  // After the reason each case lists kind, variants, resolution, bandwidth, codecs, frame rate and
  // paths. Bare media playlists and plain files leave the middle ones empty or 0, as nothing in
  // them states these facts.
  const std::vector<Case> cases = {
      {"live",
       "Live FHD",
       "/live/master.m3u8",
       {true,
        Reason::Ok,
        "hls",
        2,
        "1920x1080",
        5000000,
        masterFacts,
        25,
        {"here:/live/master.m3u8", "here:/live/hi/index.m3u8", "here:/live/hi/s3.ts"}}},
      {"deadvar",
       "Dead",
       "/deadvar/master.m3u8",
       {false,
        Reason::VariantUnreachable,
        "hls",
        2,
        "1920x1080",
        5000000,
        masterFacts,
        25,
        {"here:/deadvar/master.m3u8", "here:/deadvar/hi/index.m3u8"}}},
      {"seg404",
       "Seg 404",
       "/seg404/index.m3u8",
       {false,
        Reason::SegmentUnreachable,
        "hls",
        0,
        "",
        0,
        "",
        0,
        {"here:/seg404/index.m3u8", "here:/seg404/x2.ts"}}},
      {"seghtml",
       "Seg HTML",
       "/seghtml/index.m3u8",
       {false,
        Reason::SegmentNotMedia,
        "hls",
        0,
        "",
        0,
        "",
        0,
        {"here:/seghtml/index.m3u8", "here:/seghtml/x2.ts"}}},
      {"vod",
       "VOD",
       "/vod/index.m3u8",
       {true, Reason::Ok, "hls", 0, "", 0, "", 0, {"here:/vod/index.m3u8", "here:/vod/v1.ts"}}},
      {"fmp4",
       "fMP4",
       "/fmp4/index.m3u8",
       {true, Reason::Ok, "hls", 0, "", 0, "", 0, {"here:/fmp4/index.m3u8", "here:/fmp4/f1.m4s"}}},
      {"empty",
       "Empty",
       "/empty/index.m3u8",
       {false, Reason::EmptyPlaylist, "hls", 0, "", 0, "", 0, {"here:/empty/index.m3u8"}}},
      {"novar",
       "No variant",
       "/novar/master.m3u8",
       {false, Reason::EmptyPlaylist, "hls", 0, "", 0, "", 0, {"here:/novar/master.m3u8"}}},
      {"drm",
       "DRM",
       "/drm/index.m3u8",
       {true, Reason::Drm, "hls", 0, "", 0, "", 0, {"here:/drm/index.m3u8", "here:/drm/d1.ts"}}},
      {"aes",
       "AES",
       "/aes/index.m3u8",
       {true, Reason::Ok, "hls", 0, "", 0, "", 0, {"here:/aes/index.m3u8", "here:/aes/e1.ts"}}},
      {"long",
       "Long",
       "/long/master.m3u8",
       {true,
        Reason::Ok,
        "hls",
        1,
        "640x360",
        800000,
        "",
        0,
        {"here:/long/master.m3u8", "here:/long/master.m3u8", "here:/long/v/index.m3u8",
         "here:/long/v/l1.ts"}}},
      {"forbidden",
       "403",
       "/forbidden/index.m3u8",
       {true,
        Reason::Ok,
        "hls",
        0,
        "",
        0,
        "",
        0,
        {"here:/forbidden/index.m3u8", "here:/forbidden/g1.ts"}}},
      {"html",
       "Login",
       "/html/index.html",
       {false, Reason::NotAStream, "", 0, "", 0, "", 0, {"here:/html/index.html"}}},
      {"json",
       "Api",
       "/json/api",
       {false, Reason::NotAStream, "", 0, "", 0, "", 0, {"here:/json/api"}}},
      {"mp4",
       "Movie",
       "/mp4/movie.mp4",
       {true, Reason::Ok, "mp4", 0, "", 0, "", 0, {"here:/mp4/movie.mp4"}}},
      {"ts",
       "TS",
       "/ts/stream.ts",
       {true, Reason::Ok, "ts", 0, "", 0, "", 0, {"here:/ts/stream.ts"}}},
      {"dash",
       "DASH",
       "/dash/live.mpd",
       {true,
        Reason::Ok,
        "dash",
        2,
        "1280x720",
        3000000,
        "avc1.64001f",
        50,
        {"here:/dash/live.mpd", "here:/dash/v720/init.mp4"}}},
      {"dashdead",
       "DASH dead",
       "/dashdead/live.mpd",
       {false,
        Reason::SegmentUnreachable,
        "dash",
        2,
        "1280x720",
        3000000,
        "avc1.64001f",
        50,
        {"here:/dashdead/live.mpd", "here:/dashdead/v720/init.mp4"}}},
      {"dashhtml",
       "DASH html",
       "/dashhtml/live.mpd",
       {false,
        Reason::SegmentNotMedia,
        "dash",
        2,
        "1280x720",
        3000000,
        "avc1.64001f",
        50,
        {"here:/dashhtml/live.mpd", "here:/dashhtml/init-3000000.mp4"}}},
      {"dashdrm",
       "DASH drm",
       "/dashdrm/live.mpd",
       {true,
        Reason::Drm,
        "dash",
        2,
        "1280x720",
        3000000,
        "avc1.64001f",
        50,
        // past the first answer's bytes: read again whole
        {"here:/dashdrm/live.mpd", "here:/dashdrm/live.mpd", "here:/dashdrm/i.mp4"}}},
  };
  // All channels go through one run, so their requests may mix on the servers. Each case stays
  // readable because it has a folder of its own.
  Check(cases);
  for (const Case& c : cases) Expect(c);
  std::int64_t online = 0;
  // Adds 1 for true and 0 for false. DRM cases count as online here, as they do in the run's
  // totals.
  for (const Case& c : cases) online += c.W.Online;
  EXPECT_EQ(out.OnlineCount, online);
  EXPECT_EQ(out.OfflineCount, static_cast<std::int64_t>(cases.size()) - online);

  // segments are asked for with a small range, playlists past the first
  // answer whole
  std::vector<std::string> longRanges;
  for (const Hit& h : o.Hits()) {
    SCOPED_TRACE(h.Path);
    if (h.Path == "/long/master.m3u8") longRanges.push_back(h.Range);
    if (h.Path.ends_with(".ts") || h.Path.ends_with(".mp4") || h.Path.ends_with(".m4s")) {
      // Holds for media files that are the entry itself as well as for segments and initialization
      // segments.
      EXPECT_EQ(h.Range, "bytes=0-511");
    }
  }
  // The second request carries no Range header, which is recorded as an empty string.
  EXPECT_EQ(longRanges, (std::vector<std::string>{"bytes=0-511", ""}));
}

// The first answer's redirect sets the base of relative URIs; absolute ones
// go where they say.
TEST_F(DeepTest, UrisResolveAgainstTheFinalUrl) {
  const std::string seg = tsBytes(188 * 3);
  // The variant's "../v/" has to start from /rel/moved/here/, giving /rel/moved/v/index.m3u8.
  // Taken from the URL in the playlist it would be /v/index.m3u8, which has no route.
  o.Here("/rel/master.m3u8", {302, "", "", "/rel/moved/here/master.m3u8"});
  o.Here("/rel/moved/here/master.m3u8",
         {200, hlsType(), master({{"BANDWIDTH=1000", "../v/index.m3u8?token=1"}})});
  // A leading slash starts from the root of the server, whatever the folder of the playlist.
  o.Here("/rel/moved/v/index.m3u8", {200, hlsType(), media({"/rel/root/seg.ts"}, false)});
  o.Here("/rel/root/seg.ts", {200, "video/mp2t", seg});
  // The chain goes from one server to the other and back. The last step, plain "s.ts", must
  // resolve against the media playlist's own address on the first server, not against the master's
  // on the second.
  o.Here("/abs/master.m3u8", {302, "", "", o.ThereUrl("/abs/m/master.m3u8")});
  o.There("/abs/m/master.m3u8",
          {200, hlsType(), master({{"BANDWIDTH=1000", o.HereUrl("/abs/back/index.m3u8")}})});
  o.Here("/abs/back/index.m3u8", {200, hlsType(), media({"s.ts"}, false)});
  o.Here("/abs/back/s.ts", {200, "video/mp2t", seg});
  const std::vector<Case> cases = {
      {"rel",
       "Relative",
       "/rel/master.m3u8",
       {true,
        Reason::Ok,
        "hls",
        1,
        "",
        1000,
        "",
        0,
        {"here:/rel/master.m3u8", "here:/rel/moved/here/master.m3u8",
         "here:/rel/moved/v/index.m3u8", "here:/rel/root/seg.ts"}}},
      {"abs",
       "Absolute",
       "/abs/master.m3u8",
       {true,
        Reason::Ok,
        "hls",
        1,
        "",
        1000,
        "",
        0,
        {"here:/abs/master.m3u8", "there:/abs/m/master.m3u8", "here:/abs/back/index.m3u8",
         "here:/abs/back/s.ts"}}},
  };
  Check(cases);
  for (const Case& c : cases) Expect(c);
}

// What a hostile or broken origin hands out fails the channel with the step
// it broke, and nothing else is fetched.
TEST_F(DeepTest, HostileReferencesAndSizes) {
  // 1100 * 1024 is 1126400 bytes, against 1048576 in 1 MiB.
  const std::string padding(1100 * 1024, '#');  // one comment line past 1 MiB
  // The variant is counted, so the facts say 1 variant of bandwidth 1, but its scheme is not
  // fetched: the expected paths end with the master.
  o.Here("/file/master.m3u8", {200, hlsType(), master({{"BANDWIDTH=1", "file:///etc/passwd"}})});
  o.Here("/gopher/index.m3u8", {200, hlsType(), media({"gopher://127.0.0.1:1/x"}, false)});
  // This address belongs to neither server, so a refused attempt leaves no hit and the path list
  // looks the same as for the unsupported scheme above.
  o.Here("/refused/index.m3u8", {200, hlsType(), media({"http://127.0.0.1:1/seg.ts"}, false)});
  o.Here("/huge/master.m3u8",
         {200, hlsType(), "#EXTM3U\n" + padding + "\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n"});
  // The length is the largest signed 64-bit value, so adding the offset 9 to find the end would
  // overflow.
  o.Here("/badrange/index.m3u8",
         {200, hlsType(), media({"s.ts"}, false, "#EXT-X-BYTERANGE:9223372036854775807@9\n")});
  // A single packet: from offset 9 the answer starts inside it, so the sync byte that opens a TS
  // packet is not where the check looks.
  o.Here("/badrange/s.ts", {200, "video/mp2t", tsBytes(188)});
  // Still reported as dash although the XML is broken; what is missing is anything to fetch, hence
  // EmptyPlaylist.
  o.Here("/mpdjunk/x.mpd", {200, "application/dash+xml", "<MPD><Period><<<>>&&&;"});
  const std::vector<Case> cases = {
      {"file",
       "File",
       "/file/master.m3u8",
       {false, Reason::VariantUnreachable, "hls", 1, "", 1, "", 0, {"here:/file/master.m3u8"}}},
      {"gopher",
       "Gopher",
       "/gopher/index.m3u8",
       {false, Reason::SegmentUnreachable, "hls", 0, "", 0, "", 0, {"here:/gopher/index.m3u8"}}},
      {"refused",
       "Refused",
       "/refused/index.m3u8",
       {false, Reason::SegmentUnreachable, "hls", 0, "", 0, "", 0, {"here:/refused/index.m3u8"}}},
      // the variant stands past the 1 MiB read: none is found
      {"huge",
       "Huge",
       "/huge/master.m3u8",
       {false,
        Reason::EmptyPlaylist,
        "hls",
        0,
        "",
        0,
        "",
        0,
        {"here:/huge/master.m3u8", "here:/huge/master.m3u8"}}},
      // a length past 64 bits: the first 512 bytes from the offset, here not
      // the start of a packet
      {"badrange",
       "Range",
       "/badrange/index.m3u8",
       {false,
        Reason::SegmentNotMedia,
        "hls",
        0,
        "",
        0,
        "",
        0,
        {"here:/badrange/index.m3u8", "here:/badrange/s.ts"}}},
      {"mpdjunk",
       "Junk",
       "/mpdjunk/x.mpd",
       {false, Reason::EmptyPlaylist, "dash", 0, "", 0, "", 0, {"here:/mpdjunk/x.mpd"}}},
  };
  Check(cases);
  for (const Case& c : cases) Expect(c);
}

// Playlists nested past four requests are not followed further.
TEST_F(DeepTest, FourRequestsAtMost) {
  for (const char* p : {"a", "b", "c", "d", "e"}) {
    // Each list names the next letter: a.m3u8 leads to b.m3u8, and so on. The sum is an int, so it
    // is cast back to char before it goes into the string.
    const std::string next = std::string(1, static_cast<char>(p[0] + 1)) + ".m3u8";
    o.Here(
        std::string("/nest/") + p + ".m3u8",
        {200, hlsType(), master({{"BANDWIDTH=" + std::to_string(100 * (p[0] - 'a' + 1)), next}})});
  }
  // e.m3u8 has a route, so the stop after d comes from the limit on requests and not from a 404.
  // The bandwidth of 100 is that of a.m3u8: the facts stay with the first master and are not
  // replaced by the nested ones.
  const std::vector<Case> cases = {
      {"nest",
       "Nested",
       "/nest/a.m3u8",
       {false,
        Reason::TooDeep,
        "hls",
        1,
        "",
        100,
        "",
        0,
        {"here:/nest/a.m3u8", "here:/nest/b.m3u8", "here:/nest/c.m3u8", "here:/nest/d.m3u8"}}},
  };
  Check(cases);
  Expect(cases[0]);
}

// A first answer that brings no byte of its body, before the time limit or
// at all, is no data: nothing shows what the stream is, nor that it is none.
// One that brings a few bytes of no stream is not one.
TEST_F(DeepTest, AnAnswerWithoutABodyIsNoData) {
  Route stalled(200, "video/mp2t", "");
  stalled.StallMs = 2500;
  o.Here("/stall/live.ts", stalled);
  o.Here("/nobody/live.ts", {200, "video/mp2t", ""});
  o.Here("/text/live.ts", {200, "video/mp2t", "x"});
  const std::vector<Case> cases = {
      {"stall",
       "Stalled",
       "/stall/live.ts",
       {false, Reason::NoData, "", 0, "", 0, "", 0, {"here:/stall/live.ts"}}},
      {"nobody",
       "No body",
       "/nobody/live.ts",
       {false, Reason::NoData, "", 0, "", 0, "", 0, {"here:/nobody/live.ts"}}},
      {"text",
       "One byte",
       "/text/live.ts",
       {false, Reason::NotAStream, "", 0, "", 0, "", 0, {"here:/text/live.ts"}}},
  };
  Check(cases, 1);
  for (const Case& c : cases) Expect(c);
  EXPECT_NE(byUrl[o.HereUrl("/stall/live.ts")].first->Error.find("before the time limit"),
            std::string::npos);
  EXPECT_NE(byUrl[o.HereUrl("/nobody/live.ts")].first->Error.find("has no body"),
            std::string::npos);
}

// The channel's time limit covers its whole check: each request alone fits
// in it, the three together do not.
TEST_F(DeepTest, TheTimeLimitCoversTheWholeCheck) {
  o.Here("/slow/master.m3u8", {200, hlsType(), master({{"BANDWIDTH=1", "v.m3u8"}})});
  // The empty string fills the place of the redirect, so that the delay can be given. 450 ms here
  // and 700 ms for the segment make 1150 ms, over the limit of one second, though each is under
  // it.
  o.Here("/slow/v.m3u8", {200, hlsType(), media({"s.ts"}, false), "", 450});
  o.Here("/slow/s.ts", {200, "video/mp2t", tsBytes(188), "", 700});
  const std::vector<Case> cases = {
      {"slow",
       "Slow",
       "/slow/master.m3u8",
       {false,
        Reason::Timeout,
        "hls",
        1,
        "",
        1,
        "",
        0,
        {"here:/slow/master.m3u8", "here:/slow/v.m3u8", "here:/slow/s.ts"}}},
  };
  Check(cases, 1);
  // On a busy machine the media playlist may take the rest of the second,
  // and the segment is then never asked for: the verdict is the same.
  Expect(cases[0], 2);
}

// An entry's own headers go with each of its requests.
TEST_F(DeepTest, EntryHeadersOnEveryRequest) {
  o.Here("/hdr/master.m3u8", {200, hlsType(), master({{"BANDWIDTH=1", "v.m3u8"}})});
  o.Here("/hdr/v.m3u8", {200, hlsType(), media({"s.ts"}, false)});
  o.Here("/hdr/s.ts", {200, "video/mp2t", tsBytes(188)});
  const std::vector<Case> cases = {
      {"hdr",
       "Headers",
       "/hdr/master.m3u8",
       {true,
        Reason::Ok,
        "hls",
        1,
        "",
        1,
        "",
        0,
        {"here:/hdr/master.m3u8", "here:/hdr/v.m3u8", "here:/hdr/s.ts"}}},
  };
  Check(cases, 0, true, "#EXTVLCOPT:http-user-agent=Box/7\n");
  Expect(cases[0]);
  // The loop would also pass with no hits at all, so they are counted: master, media playlist and
  // segment.
  int seen = 0;
  for (const Hit& h : o.Hits()) {
    EXPECT_EQ(h.Agent, "Box/7") << h.Path;
    ++seen;
  }
  EXPECT_EQ(seen, 3);
}

// The entry's credentials (Authorization, Cookie) go only to the scheme,
// host and port of its own URL, as libcurl keeps them from the host a
// redirect leads to; its other headers go everywhere. The two servers differ
// by their port alone.
TEST_F(DeepTest, CredentialsStayWithTheEntrysHost) {
  o.Here("/cred/master.m3u8",
         {200, hlsType(), master({{"BANDWIDTH=1", o.ThereUrl("/cred/v.m3u8")}})});
  o.There("/cred/v.m3u8", {200, hlsType(), media({"s.ts"}, false)});
  o.There("/cred/s.ts", {200, "video/mp2t", tsBytes(188)});
  // the same host throughout keeps them on every request
  o.Here("/home/master.m3u8", {200, hlsType(), master({{"BANDWIDTH=1", "v.m3u8"}})});
  o.Here("/home/v.m3u8", {200, hlsType(), media({o.ThereUrl("/home/s.ts")}, false)});
  o.There("/home/s.ts", {200, "video/mp2t", tsBytes(188)});
  const std::vector<Case> cases = {
      {"cred",
       "Credentials",
       "/cred/master.m3u8",
       {true,
        Reason::Ok,
        "hls",
        1,
        "",
        1,
        "",
        0,
        {"here:/cred/master.m3u8", "there:/cred/v.m3u8", "there:/cred/s.ts"}}},
      {"home",
       "Home",
       "/home/master.m3u8",
       {true,
        Reason::Ok,
        "hls",
        1,
        "",
        1,
        "",
        0,
        {"here:/home/master.m3u8", "here:/home/v.m3u8", "there:/home/s.ts"}}},
  };
  Check(cases, 0, true,
        "#EXTHTTP:{\"Authorization\":\"Bearer s3cret\",\"cookie\":\"sid=1\"}\n"
        "#EXTVLCOPT:http-user-agent=Box/7\n");
  for (const Case& c : cases) Expect(c);
  int seen = 0;
  for (const Hit& h : o.Hits()) {
    SCOPED_TRACE(h.Server + ":" + h.Path);
    EXPECT_EQ(h.Agent, "Box/7");
    EXPECT_EQ(h.Authorization, h.Server == "here" ? "Bearer s3cret" : "");
    EXPECT_EQ(h.Cookie, h.Server == "here" ? "sid=1" : "");
    ++seen;
  }
  EXPECT_EQ(seen, 6);
}

// A URL suffix's headers go with every request, and the references resolve
// against the URL sent, which stops before the suffix.
TEST_F(DeepTest, ThePipeSuffixOnEveryRequest) {
  o.Here("/pipe/master.m3u8", {200, hlsType(), master({{"BANDWIDTH=1", "v.m3u8"}})});
  o.Here("/pipe/v.m3u8", {200, hlsType(), media({"s.ts"}, false)});
  o.Here("/pipe/s.ts", {200, "video/mp2t", tsBytes(188)});
  // %2F in the suffix is decoded before the header is sent, so the servers have to see "Pipe/2".
  // The suffix is in the entry but in none of the expected paths.
  const std::vector<Case> cases = {
      {"pipe",
       "Pipe",
       "/pipe/master.m3u8|User-Agent=Pipe%2F2",
       {true,
        Reason::Ok,
        "hls",
        1,
        "",
        1,
        "",
        0,
        {"here:/pipe/master.m3u8", "here:/pipe/v.m3u8", "here:/pipe/s.ts"}}},
  };
  // The third argument turns entry headers on; no extra lines are given, so the user agent can
  // only come from the URL.
  Check(cases, 0, true);
  Expect(cases[0]);
  for (const Hit& h : o.Hits()) EXPECT_EQ(h.Agent, "Pipe/2") << h.Path;
}

// Byte ranges of the manifests are what is asked for, cut to the bytes a
// segment is sniffed by.
TEST_F(DeepTest, RangesOfSegmentsAndInitializationSegments) {
  // The 1000 filler bytes are not TS, so a request that ignored the offset would get x's and be
  // judged not media. The packets add 752 bytes, 1752 in all.
  const std::string ts = std::string(1000, 'x') + tsBytes(188 * 4);
  // 300 bytes from 1000 is shorter than the sniffed 512, so it is asked for as it stands:
  // 1000-1299.
  o.Here("/br1/index.m3u8",
         {200, hlsType(), media({"all.ts"}, false, "#EXT-X-BYTERANGE:300@1000\n")});
  o.Here("/br1/all.ts", {200, "video/mp2t", ts});
  // 5000 bytes from 1000 would end at 5999; cut to 512 it becomes 1000-1511, which still lies
  // inside the file.
  o.Here("/br2/index.m3u8",
         {200, hlsType(), media({"all.ts"}, false, "#EXT-X-BYTERANGE:5000@1000\n")});
  o.Here("/br2/all.ts", {200, "video/mp2t", ts});
  // The initialization range 100-899 is 800 bytes, cut to 512 as 100-611. The index range is not
  // expected among the requests.
  o.Here("/br3/base.mpd",
         {200, "application/dash+xml",
          "<MPD><Period><AdaptationSet mimeType=\"video/mp4\"><Representation id=\"r\" "
          "bandwidth=\"1\"><BaseURL>media.mp4</BaseURL><SegmentBase indexRange=\"900-999\">"
          "<Initialization range=\"100-899\"/></SegmentBase></Representation></AdaptationSet>"
          "</Period></MPD>"});
  // The filler puts the ftyp box at offset 100, exactly where the initialization range starts.
  o.Here("/br3/media.mp4", {200, "video/mp4", std::string(100, 'x') + mp4Bytes()});
  const std::vector<Case> cases = {
      {"br1",
       "Short range",
       "/br1/index.m3u8",
       {true, Reason::Ok, "hls", 0, "", 0, "", 0, {"here:/br1/index.m3u8", "here:/br1/all.ts"}}},
      {"br2",
       "Long range",
       "/br2/index.m3u8",
       {true, Reason::Ok, "hls", 0, "", 0, "", 0, {"here:/br2/index.m3u8", "here:/br2/all.ts"}}},
      {"br3",
       "SegmentBase",
       "/br3/base.mpd",
       {true, Reason::Ok, "dash", 1, "", 1, "", 0, {"here:/br3/base.mpd", "here:/br3/media.mp4"}}},
  };
  Check(cases);
  for (const Case& c : cases) Expect(c);
  std::map<std::string, std::string> ranges;
  // A later hit on the same path would overwrite the earlier one. None is lost here, because the
  // cases expect each path just once.
  for (const Hit& h : o.Hits()) ranges[h.Path] = h.Range;
  const std::map<std::string, std::string> want = {
      {"/br1/index.m3u8", "bytes=0-511"}, {"/br1/all.ts", "bytes=1000-1299"},
      {"/br2/index.m3u8", "bytes=0-511"}, {"/br2/all.ts", "bytes=1000-1511"},
      {"/br3/base.mpd", "bytes=0-511"},   {"/br3/media.mp4", "bytes=100-611"},
  };
  EXPECT_EQ(ranges, want);
}

}  // namespace
