/* RTMPS: the session's TLS objects, the trusted CA chain and the client
 * handshake. The TLS layer reads and writes the socket through our own
 * callbacks so that no send can raise SIGPIPE. */

#include "rtmp-internal.h"

#include <mbedtls/error.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

static const char *const system_ca_bundle = "/etc/ssl/certs/ca-certificates.crt";

/* ctx is the session's socket buffer: its wait limit bounds the TLS
 * handshake too. */
static int tls_send(void *ctx, const unsigned char *buf, size_t len)
{
	const auto *sb = (const RTMPSockBuf *)ctx;
	const int fd = sb->sb_socket;
	const int n = RTMPSockBuf_Send(sb, fd, (const char *)buf, len);
	// mbedTLS wants a byte count or one of its own negative codes back, so errno is translated
	// here: a retryable condition, a lost connection, or a plain failure.
	if (n >= 0)
		return n;
	/* errno stays as it is: the library's callers read it afterwards. */
	if (errno == EAGAIN || errno == EINTR)
		return MBEDTLS_ERR_SSL_WANT_WRITE;
	if (errno == EPIPE || errno == ECONNRESET)
		return MBEDTLS_ERR_NET_CONN_RESET;
	return MBEDTLS_ERR_NET_SEND_FAILED;
}

static int tls_recv(void *ctx, unsigned char *buf, size_t len)
{
	const auto *sb = (const RTMPSockBuf *)ctx;
	const int fd = sb->sb_socket;
	// The wait ends with -1 when the session is cancelled or past its deadline. That is given to
	// mbedTLS as a hard error and not as WANT_READ, so it is not taken for a reason to try again.
	if (RTMPSockBuf_Wait(sb, fd, POLLIN) < 0)
		return MBEDTLS_ERR_NET_RECV_FAILED;
	const ssize_t n = recv(fd, buf, len, 0);
	// Zero, the peer's orderly close, is passed on as it is; mbedTLS treats it as end of stream.
	if (n >= 0)
		return (int)n;
	if (errno == EAGAIN || errno == EINTR)
		return MBEDTLS_ERR_SSL_WANT_READ;
	if (errno == EPIPE || errno == ECONNRESET)
		return MBEDTLS_ERR_NET_CONN_RESET;
	return MBEDTLS_ERR_NET_RECV_FAILED;
}

/* The system bundle, or the file named by SSL_CERT_FILE as OpenSSL programs
 * honour it. Certificates that fail to parse are skipped. */
bool RTMP_TLS_LoadCerts(RTMPSession *r)
{
	RTMPTLSContext *tls = r->m_pTLS;
	const char *env = getenv("SSL_CERT_FILE");
	// A variable that is set but empty counts as unset.
	const char *path = env && *env ? env : system_ca_bundle;

	tls->cacert = (mbedtls_x509_crt *)calloc(1, sizeof(mbedtls_x509_crt));
	if (tls->cacert) {
		mbedtls_x509_crt_init(tls->cacert);
		mbedtls_x509_crt_parse_file(tls->cacert, path);
		// The parse result alone does not settle it, since a positive one counts the certificates
		// that failed while others were loaded. The zeroed head of the chain gets a version once a
		// certificate has been parsed into it, so 0 means that none was.
		if (tls->cacert->version != 0) {
			// The configuration keeps only the pointer, so the chain must stay allocated for as
			// long as the configuration is used.
			mbedtls_ssl_conf_ca_chain(&tls->conf, tls->cacert, nullptr);
			return true;
		}
		mbedtls_x509_crt_free(tls->cacert);
		free(tls->cacert);
		tls->cacert = nullptr;
	}

	RTMP_Log(RTMP_LOGERROR, "RTMP_TLS_LoadCerts: Failed to load root certificate chains, "
				"RTMPS connections will likely fail");
	return false;
}

/* Called by RTMP_InitSession; the pointer it overwrites was freed before. */
void RTMP_TLS_InitContext(RTMPSession *r)
{
	static const unsigned char personalisation[8] = {'v', 'e', 'k', '-', 'r', 't', 'm', 'p'};

	// When this allocation fails m_pTLS stays null, which RTMP_TLS_Connect answers with false.
	r->m_pTLS = (RTMPTLSContext *)calloc(1, sizeof(RTMPTLSContext));
	if (!r->m_pTLS)
		return;
	RTMPTLSContext *tls = r->m_pTLS;
	mbedtls_ssl_config_init(&tls->conf);
	mbedtls_ctr_drbg_init(&tls->ctr_drbg);
	mbedtls_entropy_init(&tls->entropy);
	mbedtls_net_init(&tls->net);
	mbedtls_ctr_drbg_seed(&tls->ctr_drbg, mbedtls_entropy_func, &tls->entropy, personalisation,
			      sizeof(personalisation));
	// The result is not needed here: without a chain cacert is null, and plain RTMP sessions do
	// not care.
	RTMP_TLS_LoadCerts(r);
}

// Clearing m_pTLS at the end makes a second call harmless. An SSL context set up from this
// configuration points into it, so it must no longer be in use by now.
void RTMP_TLS_FreeContext(RTMPSession *r)
{
	RTMPTLSContext *tls = r->m_pTLS;
	if (!tls)
		return;
	mbedtls_ssl_config_free(&tls->conf);
	mbedtls_ctr_drbg_free(&tls->ctr_drbg);
	mbedtls_entropy_free(&tls->entropy);
	if (tls->cacert) {
		mbedtls_x509_crt_free(tls->cacert);
		free(tls->cacert);
	}
	// tls->net is not freed: its descriptor is the session's own socket, which m_sb holds, and
	// mbedtls_net_free would close it.
	free(tls);
	r->m_pTLS = nullptr;
}

// Expects a connected socket in m_sb. On success the new SSL context stays in m_sb.sb_ssl; a
// failed handshake stores its code in m_nLastError and closes the session.
bool RTMP_TLS_Connect(RTMPSession *r)
{
	static const char fn[] = "RTMP_Connect1";
	RTMPTLSContext *tls = r->m_pTLS;
	if (!tls)
		return false;

	char host[256];
	// The host name points into the URL and has no terminator, hence the copy. Names of up to 254
	// characters pass.
	if (r->m_hostname.len >= (int)sizeof(host) - 1)
		return false;
	memcpy(host, r->m_hostname.str, (size_t)r->m_hostname.len);
	host[r->m_hostname.len] = '\0';

	auto *ssl = (mbedtls_ssl_context *)calloc(1, sizeof(mbedtls_ssl_context));
	if (!ssl)
		return false;
	mbedtls_ssl_init(ssl);

	mbedtls_ssl_config_defaults(&tls->conf, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
				    MBEDTLS_SSL_PRESET_DEFAULT);
	mbedtls_ssl_conf_rng(&tls->conf, mbedtls_ctr_drbg_random, &tls->ctr_drbg);
	mbedtls_ssl_conf_authmode(&tls->conf, MBEDTLS_SSL_VERIFY_REQUIRED);
	if (tls->cacert)
		mbedtls_ssl_conf_ca_chain(&tls->conf, tls->cacert, nullptr);

	// The name set here is both sent to the server (SNI) and compared with its certificate.
	if (mbedtls_ssl_setup(ssl, &tls->conf) != 0 || mbedtls_ssl_set_hostname(ssl, host) != 0) {
		// sb_ssl does not refer to this context yet, so it is released here. Once it has been
		// stored there, failures go through RTMP_CloseSession instead.
		mbedtls_ssl_free(ssl);
		free(ssl);
		return false;
	}

	tls->net.fd = r->m_sb.sb_socket;
	mbedtls_ssl_set_bio(ssl, &r->m_sb, tls_send, tls_recv, nullptr);
	r->m_sb.sb_ssl = ssl;

	const int ret = mbedtls_ssl_handshake(ssl);
	if (ret >= 0)
		return true;

	r->m_nLastError = ret;
	const uint32_t flags = mbedtls_ssl_get_verify_result(ssl);
	if (ret == MBEDTLS_ERR_X509_CERT_VERIFY_FAILED && flags != 0) {
		char info[256] = "";
		mbedtls_x509_crt_verify_info(info, sizeof(info), "", flags);
		// mbedTLS writes one line per failed check; the log takes the first.
		char *nl = strchr(info, '\n');
		if (nl)
			*nl = '\0';
		RTMP_Log(RTMP_LOGERROR, "%s, Cert verify failed: %d (%s)", fn, (int)flags,
			 *info ? info : "unknown error");
	} else {
		// The codes are negative, so the sign is printed by hand: -30592 appears as -0x7780.
		RTMP_Log(RTMP_LOGERROR, "%s, TLS_Connect failed: -0x%x", fn, -ret);
	}
	RTMP_CloseSession(r);
	return false;
}
