// What the first bytes of a body are: the container or elementary stream
// formats a live channel or a segment of one is sent in.
#pragma once

#include <string_view>

namespace chanvet::stream {

enum class Media {
  None,  // nothing known (HTML, JSON, text, a playlist or manifest, no bytes)
  Ts,    // MPEG transport stream, 188-byte packets or 192-byte M2TS packets
  Mp4,   // ISO base media file (fMP4 segments and init sections included)
  Adts,  // AAC in ADTS frames
  Mp3,   // MPEG audio layer I, II or III frames
  Ac3,   // AC-3 or E-AC-3 frames
  WebM,  // EBML (WebM, Matroska)
  Flv,
  Ogg,
  // An ID3v2 tag that the bytes end inside of (or right at its end): what the
  // tag precedes is not among the bytes. HLS packed audio starts with such a
  // tag; whether that is enough is the caller's choice.
  Id3,
};

// The format of a body from its first bytes; every rule reads only the bytes
// given. An ID3v2 tag (and any that follow it) is skipped by its size and what
// comes after it decides; a complete tag followed by nothing known is None.
//   Ts:   0x47 at every packet start the bytes reach (0, 188, 376, ...), and
//         at least one whole packet; or the same at 4, 196, 388, ... for M2TS
//         (at least one whole 192-byte packet).
//   Mp4:  a box header at 0: size >= 8 (or 1 with a 64-bit size >= 16, or 0
//         for "to the end") and a type among ftyp styp moof moov sidx emsg prft
//         free skip mdat uuid.
//   Adts: sync 0xFFF, layer 00, a sampling index below 13 and a frame length
//         of at least its header; when the next frame starts inside the bytes,
//         it has the sync too.
//   Mp3:  11-bit frame sync with a valid version, layer, bitrate and sampling
//         rate; the next frame is checked like ADTS's.
//   Ac3:  0x0B77 with a valid sampling code and frame size code (AC-3) or an
//         E-AC-3 stream id.
//   WebM: 1A 45 DF A3.   Flv: "FLV" 0x01.   Ogg: "OggS" then version 0.
Media SniffMedia(std::string_view firstBytes);

// "ts", "mp4", "adts", "mp3", "ac3", "webm", "flv", "ogg", "id3"; "" for None.
std::string_view MediaName(Media m);

}  // namespace chanvet::stream
