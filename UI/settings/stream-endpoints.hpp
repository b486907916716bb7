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
} // namespace StreamEndpoints
