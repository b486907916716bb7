#pragma once

/* Addresses of outside services that the Stream page fills in or links to.
 * Tests never reach them. */

namespace StreamEndpoints
{
/* The real-time service's RTMP ingest, used when a WebRTC profile names no
 * server. */
inline constexpr const char *DefaultIngest = "rtmp://ingest.devud.live:1935/v2/pub/";
/* A custom server on this CDN gets the producer page as its key link. */
inline constexpr const char *FacebookCdnDomain = "fbcdn.net";
inline constexpr const char *FacebookProducerLink = "https://www.facebook.com/live/producer";
/* The catalogue's names of the multi-destination service: its web domain,
 * and its RTMP and FTL entries. */
inline constexpr const char *RestreamName = "restream.io";
inline constexpr const char *RestreamRtmpName = "restream.io - RTMP";
inline constexpr const char *RestreamFtlName = "restream.io - FTL";
} // namespace StreamEndpoints
