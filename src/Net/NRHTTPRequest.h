#pragma once

#include "Net/NRCacheDelegate.h"
#include "Net/NRConnectionNumbers.h"
#include "Net/NRCredentials.h"
#include "Net/NRHTTPAuthentication.h"
#include "Net/NRProgressDelegate.h"
#include "Net/NRRequestQueueListener.h"
#include "Platform/VNError.h"
#include "Platform/VNOperation.h"

#include <QByteArray>
#include <QDateTime>
#include <atomic>
#include <QElapsedTimer>
#include <QMap>
#include <QNetworkCookie>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QFile;
class NRDataDecompressor;
typedef void CURL;

// One HTTP or HTTPS request and its reply.
//
// Built on the main thread, started with startAsynchronous(): the shared
// queue of the network thread (at most 4 requests at once) starts it there,
// where it is sent over libcurl, redirected, authenticated (Basic and Digest
// by us, NTLM by libcurl) and timed. Every callback runs on the main thread:
// the delegate's method first, then the block, then the request queue it
// belongs to, if any (callbacks are set before the request starts). A reply
// with any HTTP status
// finishes (the caller tests responseStatusCode()); transport, time-out,
// credential, cancel, URL, file, redirect and gzip problems, and a reply
// too large to keep, fail with an error of "NRHTTPRequestErrorDomain"
// (codes in NRHTTPErrorCode).
//
// Blocks are released after the request's last callback (finished or
// failed), so a block may hold the request without making a cycle.
// Delegates are QObjects called by method name with the request as argument
// (e.g. a slot `requestFinished(NRHTTPRequest*)`); a delegate without such a
// method is skipped. The request lives in a shared_ptr; the queue, the
// network thread and every pending callback keep it alive.
class NRHTTPRequest : public VNOperation {
public:
    using Block = std::function<void()>;
    using HeadersBlock = std::function<void(const QMap<QString, QString> &headers)>;
    using DataBlock = std::function<void(const QByteArray &data)>;
    // (bytes since the last call, expected total); negative when sent bytes
    // are taken back before the body is sent again.
    using ProgressBlock = std::function<void(qint64 size, qint64 total)>;
    using SizeBlock = std::function<void(qint64 amount)>;

    enum NRHTTPErrorCode {
        ConnectionFailureErrorType = 1,
        RequestTimedOutErrorType = 2,
        AuthenticationErrorType = 3,
        RequestCancelledErrorType = 4,
        UnableToCreateRequestErrorType = 5,
        InternalErrorWhileBuildingRequestType = 6,
        InternalErrorWhileApplyingCredentialsType = 7,
        FileManagementError = 8,
        TooMuchRedirectionErrorType = 9,
        UnhandledExceptionError = 10,
        CompressionError = 11,
        ResponseTooLargeErrorType = 12,
        // 13 and up: codes of subclasses (NRS3Request::S3ErrorType).
    };

    explicit NRHTTPRequest(const QUrl &url);
    ~NRHTTPRequest() override;
    static std::shared_ptr<NRHTTPRequest> requestWithURL(const QUrl &url);

    // --- What to send ---------------------------------------------------
    QUrl url() const;
    // A different URL drops the authentication of the old one.
    void setURL(const QUrl &url);
    QUrl originalURL() const;
    QString requestMethod() const;
    // "POST" and "PUT" (or any method once a body is set) turn persistent
    // connections off.
    void setRequestMethod(const QString &method);
    void addRequestHeader(const QString &name, const QString &value);
    QMap<QString, QString> requestHeaders() const;
    void setRequestHeaders(const QMap<QString, QString> &headers);

    QByteArray postBody() const;
    void setPostBody(const QByteArray &body);
    void appendPostData(const QByteArray &data);
    void appendPostDataFromFile(const QString &path);
    QString postBodyFilePath() const;
    void setPostBodyFilePath(const QString &path);
    bool shouldStreamPostDataFromDisk() const;
    void setShouldStreamPostDataFromDisk(bool on);
    void setShouldCompressRequestBody(bool on);
    bool shouldCompressRequestBody() const;
    qint64 postLength() const;

    void setUserAgentString(const QString &text);
    QString userAgentString() const;
    void setTimeOutSeconds(double seconds);
    double timeOutSeconds() const;
    void setNumberOfTimesToRetryOnTimeout(int times);
    int numberOfTimesToRetryOnTimeout() const;
    void setShouldRedirect(bool on);
    bool shouldRedirect() const;
    void setShouldUseRFC2616RedirectBehaviour(bool on);
    bool shouldUseRFC2616RedirectBehaviour() const;
    void setValidatesSecureCertificate(bool on);
    bool validatesSecureCertificate() const;
    void setShouldAttemptPersistentConnection(bool on);
    bool shouldAttemptPersistentConnection() const;
    void setPersistentConnectionTimeoutSeconds(double seconds);
    double persistentConnectionTimeoutSeconds() const;
    void setUseHTTPVersionOne(bool on);
    bool useHTTPVersionOne() const;
    void setAllowCompressedResponse(bool on);
    bool allowCompressedResponse() const;
    void setShouldWaitToInflateCompressedResponses(bool on);
    bool shouldWaitToInflateCompressedResponses() const;
    void setDefaultResponseEncoding(const QByteArray &ianaName);
    QByteArray defaultResponseEncoding() const;
    // The most body bytes (counted inflated, and as received) the request
    // keeps in memory: 64 MiB unless set. Set, it bounds the bytes handed to
    // data callbacks too. Past it the request fails with code 12. Bodies
    // written to a download file are not bounded; an error or challenge
    // page beside a download keeps its first MiB only.
    void setMaximumResponseDataSize(quint64 bytes);
    quint64 maximumResponseDataSize() const;
    static constexpr quint64 defaultMaximumResponseDataSize = 64ull << 20;
    static constexpr qsizetype keptErrorBodySize = 1 << 20;

    // --- Where the reply goes -------------------------------------------
    // The body goes to a temporary file that is moved here when the whole
    // reply has arrived; a failed or cancelled request leaves this path as it
    // was.
    void setDownloadDestinationPath(const QString &path);
    QString downloadDestinationPath() const;
    void setTemporaryFileDownloadPath(const QString &path);
    QString temporaryFileDownloadPath() const;
    // Keeps the temporary file of a failed download and continues it with a
    // "Range" request next time (same temporary path).
    void setAllowResumeForFileDownloads(bool on);
    bool allowResumeForFileDownloads() const;

    // --- Download cache (GET only) ---------------------------------------
    // A request answered from, or revalidated against, cache; policy 0
    // takes the cache's default. The request does not keep the cache alive.
    static std::shared_ptr<NRHTTPRequest> requestWithURL(const QUrl &url, const std::shared_ptr<NRCacheDelegate> &cache,
                                                         int cachePolicy = NRUseDefaultCachePolicy);
    void setDownloadCache(const std::shared_ptr<NRCacheDelegate> &cache);
    std::shared_ptr<NRCacheDelegate> downloadCache() const;
    void setCachePolicy(int policy);
    int cachePolicy() const;
    void setCacheStoragePolicy(int policy);
    int cacheStoragePolicy() const;
    void setSecondsToCache(double seconds);
    double secondsToCache() const;
    bool didUseCachedResponse() const;
    // The cache every new request gets (none unless set).
    static std::shared_ptr<NRCacheDelegate> defaultCache();
    static void setDefaultCache(const std::shared_ptr<NRCacheDelegate> &cache);

    // --- Credentials and cookies ----------------------------------------
    void setUsername(const QString &username);
    void setPassword(const QString &password);
    void setDomain(const QString &domain);
    QString username() const;
    QString password() const;
    QString domain() const;
    void setUseSessionPersistence(bool on);
    bool useSessionPersistence() const;
    void setShouldPresentCredentialsBeforeChallenge(bool on);
    bool shouldPresentCredentialsBeforeChallenge() const;
    void setUseCookiePersistence(bool on);
    bool useCookiePersistence() const;
    void setRequestCookies(const QList<QNetworkCookie> &cookies);
    QList<QNetworkCookie> requestCookies() const;

    void setUseKeychainPersistence(bool on);
    bool useKeychainPersistence() const;

    // --- Proxies ----------------------------------------------------------
    // Without a proxy host and port the request asks the auto-configuration
    // script (PACurl) or the environment (http_proxy, https_proxy,
    // all_proxy, no_proxy, either letter case) when it starts.
    // A proxy the request chose itself is chosen again for each redirect's
    // URL; credentials in a proxy URL (http://user:pass@host) go to that
    // proxy from the first message.
    // A script file is read off the network thread, only when it is a
    // regular file of at most NRProxyScript::maximumScriptSize bytes; one
    // that cannot be had leaves the request direct.
    static const QString &proxyTypeHTTP();    // "HTTP"
    static const QString &proxyTypeHTTPS();   // "HTTPS" (an HTTP proxy spoken to over TLS)
    static const QString &proxyTypeSOCKS();   // "SOCKS" (SOCKS5, names resolved by the proxy)
    static const QString &proxyTypeSOCKS4();  // "SOCKS4"
    void setProxyHost(const QString &host);
    QString proxyHost() const;
    void setProxyPort(int port);
    int proxyPort() const;
    void setProxyType(const QString &type);
    QString proxyType() const;
    void setPACurl(const QUrl &url);
    QUrl PACurl() const;
    void setProxyUsername(const QString &username);
    void setProxyPassword(const QString &password);
    void setProxyDomain(const QString &domain);
    QString proxyUsername() const;
    QString proxyPassword() const;
    QString proxyDomain() const;
    QString proxyAuthenticationScheme() const;
    QString proxyAuthenticationRealm() const;
    int proxyAuthenticationRetryCount() const;
    // Asked when a proxy challenge finds no credentials; answer with
    // retryUsingSuppliedCredentials() or cancelAuthentication().
    void setProxyAuthenticationNeededBlock(Block block);

    // --- Callbacks (main thread) ----------------------------------------
    void setDelegate(QObject *delegate);
    QObject *delegate() const;
    void setDidStartSelector(const QByteArray &method);
    void setDidReceiveResponseHeadersSelector(const QByteArray &method);
    void setWillRedirectSelector(const QByteArray &method);
    void setDidFinishSelector(const QByteArray &method);
    void setDidFailSelector(const QByteArray &method);
    void setDidReceiveDataSelector(const QByteArray &method);
    QByteArray didStartSelector() const;
    QByteArray didReceiveResponseHeadersSelector() const;
    QByteArray willRedirectSelector() const;
    QByteArray didFinishSelector() const;
    QByteArray didFailSelector() const;
    QByteArray didReceiveDataSelector() const;
    void setUploadProgressDelegate(std::weak_ptr<NRProgressDelegate> delegate);
    void setDownloadProgressDelegate(std::weak_ptr<NRProgressDelegate> delegate);
    std::shared_ptr<NRProgressDelegate> uploadProgressDelegate() const;
    std::shared_ptr<NRProgressDelegate> downloadProgressDelegate() const;
    void setShowAccurateProgress(bool on);
    void setShouldResetUploadProgress(bool on);
    void setShouldResetDownloadProgress(bool on);

    void setStartedBlock(Block block);
    void setHeadersReceivedBlock(HeadersBlock block);
    void setCompletionBlock(Block block);
    void setFailedBlock(Block block);
    void setBytesReceivedBlock(ProgressBlock block);
    void setBytesSentBlock(ProgressBlock block);
    void setDownloadSizeIncrementedBlock(SizeBlock block);
    void setUploadSizeIncrementedBlock(SizeBlock block);
    // With a data block (or data delegate method) the body is handed over in
    // pieces and kept nowhere else.
    void setDataReceivedBlock(DataBlock block);
    // Asked when a challenge finds no credentials; answer with
    // retryUsingSuppliedCredentials() or cancelAuthentication().
    void setAuthenticationNeededBlock(Block block);
    void setRequestRedirectedBlock(Block block);

    // The request queue this request belongs to; it hears every event too.
    void setQueue(const std::shared_ptr<NRRequestQueueListener> &queue);
    std::shared_ptr<NRRequestQueueListener> queue() const;
    // For a request whose size was learnt another way (a HEAD request
    // before it): its download size is not counted again.
    bool shouldResetDownloadProgress() const;
    bool shouldResetUploadProgress() const;
    bool showAccurateProgress() const;

    void setUserInfo(const QVariantMap &info);
    QVariantMap userInfo() const;
    void setTag(qint64 tag);
    qint64 tag() const;

    // A new request of the same kind for the same URL with this one's
    // settings, body, headers, cookies and credentials; no callback blocks
    // and no reply state (a body already built is not built again, but for
    // a compressed body file: the copy compresses it into a file of its own).
    virtual std::shared_ptr<NRHTTPRequest> copy() const;

    // --- Life -----------------------------------------------------------
    void startAsynchronous();
    // Starts the request at once, outside the shared queue (a request queue
    // starts its own requests this way, within its own width).
    void start() override;
    // Runs the request outside the shared queue and returns when it has
    // ended. Callbacks run on the main thread as usual (called there, its
    // events are served meanwhile); the delegate is never asked for
    // credentials.
    void startSynchronous();
    bool isSynchronous() const { return m_isSynchronous; }
    // A request that fetches a proxy auto-configuration script: it looks
    // for no proxy itself.
    bool isPACFileRequest() const;
    void setIsPACFileRequest(bool on);
    // A HEAD request for the same URL with this one's headers, cookies,
    // credentials, proxy and connection settings; its mainRequest() is this
    // request, whose headers it sends (but for those it set itself; away
    // from this request's origin, without its credentials and cookies).
    // It speaks through its main request:
    // its own started, headers, redirect and finished callbacks never run,
    // the reply's length becomes the main request's (and its download
    // size), and its failure is the main request's failure.
    virtual std::shared_ptr<NRHTTPRequest> HEADRequest() const;
    std::shared_ptr<NRHTTPRequest> mainRequest() const { return m_mainRequest.lock(); }
    // A client certificate: a PKCS#12 file (.p12, .pfx) or a PEM file with
    // the certificate and its key; the passphrase of the key if any.
    void setClientCertificateIdentity(const QString &path, const QString &passphrase = QString());
    QString clientCertificateIdentity() const;
    // Stops the request; its failure callbacks run once with code 4.
    void cancel() override;
    // Silences every callback (its queue's too: the request leaves it), then
    // cancels. (A web page's resource tells its page's tree it has ended.)
    virtual void clearDelegatesAndCancel();
    // Builds the body now (main thread, before the request starts), so that
    // postLength() is known; starting does not build it again.
    void buildPostBodyNow();
    void retryUsingSuppliedCredentials();
    void cancelAuthentication();
    // Answer to a delegate asked to confirm a redirect.
    void redirectToURL(const QUrl &url);
    bool isAsynchronous() const override { return true; }
    QString description() const override;

    // --- Results --------------------------------------------------------
    int responseStatusCode() const;
    QString responseStatusMessage() const;
    // Reply headers, several of one name joined by ", " under the first
    // spelling received; responseHeader() looks a name up in any case.
    QMap<QString, QString> responseHeaders() const;
    QString responseHeader(const QString &name) const;
    QList<QNetworkCookie> responseCookies() const;
    VNErrorPtr error() const;
    // The body (inflated when the reply was gzip); null with a download
    // destination or a data callback.
    QByteArray responseData() const;
    QByteArray rawResponseData() const;
    // Replaces the reply's body as it is kept (compressed when the reply
    // is): a request that defers its finish rewrites it before it ends.
    void setRawResponseData(const QByteArray &data);
    QString responseString() const;
    QByteArray responseEncoding() const;
    bool isResponseCompressed() const;
    quint64 contentLength() const;
    quint64 totalBytesRead() const;
    quint64 totalBytesSent() const;
    quint64 partialDownloadSize() const;
    int redirectCount() const;
    int retryCount() const;
    int authenticationRetryCount() const;
    QString authenticationScheme() const;
    QString authenticationRealm() const;
    bool complete() const;
    bool inProgress() const;
    // New connections the last attempt opened (0: it reused a kept-alive one).
    int newConnectionCount() const;
    // The number of the connection the last reply came over, from 1 (0:
    // none yet); requests that shared a kept-alive connection share it.
    int connectionID() const;
    // Process-unique number of this request, from 1.
    quint64 requestID() const { return m_requestID; }

    // --- The request's state, field by field ------------------------------
    // Read and set as they stand, for callers and subclasses that manage a
    // request themselves; setting one does nothing more.
    QUrl redirectURL() const;
    void setRedirectURL(const QUrl &url);
    void setOriginalURL(const QUrl &url);
    bool needsRedirect() const;
    void setNeedsRedirect(bool on);
    void setRedirectCount(int count);
    bool downloadComplete() const;
    void setDownloadComplete(bool on);
    void setComplete(bool on);
    void setInProgress(bool on);
    void setError(const VNErrorPtr &error);
    void setResponseStatusCode(int code);
    void setResponseStatusMessage(const QString &message);
    void setResponseHeaders(const QMap<QString, QString> &headers);
    void setResponseCookies(const QList<QNetworkCookie> &cookies);
    void setResponseEncoding(const QByteArray &ianaName);
    void setContentLength(quint64 length);
    void setPartialDownloadSize(quint64 size);
    void setPostLength(qint64 length);
    void setTotalBytesRead(quint64 bytes);
    void setTotalBytesSent(quint64 bytes);
    quint64 lastBytesRead() const;
    void setLastBytesRead(quint64 bytes);
    quint64 lastBytesSent() const;
    void setLastBytesSent(quint64 bytes);
    quint64 uploadBufferSize() const;
    void setUploadBufferSize(quint64 bytes);
    bool updatedProgress() const;
    void setUpdatedProgress(bool on);
    // When a byte was last sent or read; null while there is no activity
    // time (before the start, while waiting for credentials).
    QDateTime lastActivityTime() const;
    void setRetryCount(int count);
    void setDidUseCachedResponse(bool on);
    QByteArray compressedPostBody() const;
    void setCompressedPostBody(const QByteArray &body);
    QString compressedPostBodyFilePath() const;
    void setCompressedPostBodyFilePath(const QString &path);
    // The body file was made by the request, which deletes it at its end.
    bool didCreateTemporaryPostDataFile() const;
    void setDidCreateTemporaryPostDataFile(bool on);
    bool haveBuiltPostBody() const;
    void setHaveBuiltPostBody(bool on);
    bool haveBuiltRequestHeaders() const;
    void setHaveBuiltRequestHeaders(bool on);
    // The inflated twin of the temporary download file (a gzip reply
    // inflated as it arrives).
    QString temporaryUncompressedDataDownloadPath() const;
    void setTemporaryUncompressedDataDownloadPath(const QString &path);
    // 0 none, 1 the server asked for credentials (401), 2 the proxy (407).
    int authenticationNeeded() const;
    void setAuthenticationNeeded(int who);
    // The server's and the proxy's credentials last applied.
    NRCredentialsPtr requestCredentials() const;
    void setRequestCredentials(const NRCredentialsPtr &credentials);
    NRCredentialsPtr proxyCredentials() const;
    void setProxyCredentials(const NRCredentialsPtr &credentials);
    void setAuthenticationScheme(const QString &scheme);
    void setAuthenticationRealm(const QString &realm);
    void setAuthenticationRetryCount(int count);
    void setProxyAuthenticationScheme(const QString &scheme);
    void setProxyAuthenticationRealm(const QString &realm);
    void setProxyAuthenticationRetryCount(int count);
    // Whether a dialog may ask for credentials: no dialog exists here, so
    // these change nothing.
    bool shouldPresentAuthenticationDialog() const;
    void setShouldPresentAuthenticationDialog(bool on);
    bool shouldPresentProxyAuthenticationDialog() const;
    void setShouldPresentProxyAuthenticationDialog(bool on);
    // Further certificate files of the client identity's chain (a copy
    // takes them along; libcurl reads the chain from the identity's file).
    QStringList clientCertificates() const;
    void setClientCertificates(const QStringList &paths);
    // Makes this a HEAD request made for the other one (null: a plain one).
    void setMainRequest(const std::shared_ptr<NRHTTPRequest> &main);
    void setSynchronous(bool on);
    // The request fetching this one's proxy script, while it runs.
    std::shared_ptr<NRHTTPRequest> PACFileRequest() const;

    // --- Class-wide -----------------------------------------------------
    static QString errorDomain();  // "NRHTTPRequestErrorDomain"
    static double defaultTimeOutSeconds();
    static void setDefaultTimeOutSeconds(double seconds);
    // "Name Version (OS; OS version; locale)" from the application's name
    // and version; null (no header) when the application has no name.
    static QString defaultUserAgentString();
    static void setDefaultUserAgentString(const QString &text);
    static QList<QNetworkCookie> sessionCookies();
    static void setSessionCookies(const QList<QNetworkCookie> &cookies);
    static void addSessionCookie(const QNetworkCookie &cookie);
    // Forgets session credentials and session cookies.
    static void clearSession();
    // The MIME type of an existing file (by its extension); null when nothing
    // is there, "application/octet-stream" when the type is unknown.
    static QString mimeTypeForFileAtPath(const QString &path);
    // Splits a Content-Type into its MIME type and its charset (unquoted);
    // either stays untouched when absent.
    static void parseContentType(const QString &contentType, QString *mimeType, QByteArray *charset);

    // The bandwidth budget of all requests together (bytes per second; 0:
    // none).
    static void setMaxBandwidthPerSecond(quint64 bytes);
    static quint64 maxBandwidthPerSecond();
    static bool isBandwidthThrottled();
    static quint64 averageBandwidthUsedPerSecond();
    static void incrementBandwidthUsedInLastSecond(quint64 bytes);

    // Standard Base64 (RFC 4648, padded, no line breaks).
    static QString base64forData(const QByteArray &data);
    // "Sun, 06 Nov 1994 08:49:37 GMT", also without the weekday or seconds;
    // invalid when the text does not fit.
    static QDateTime dateFromRFC1123String(const QString &text);
    // When a finished request's reply expires: now + maxAge when given,
    // else Cache-Control's max-age, else Expires; invalid when none.
    static QDateTime expiryDateForRequest(const NRHTTPRequest &request, double maxAge);
    // Whether a transfer is in flight; the hooks run on the main thread when
    // the first transfer starts and half a second after the last one ended
    // (none by default).
    static bool isNetworkInUse();
    static void setShouldUpdateNetworkActivityIndicator(bool on);
    static void setNetworkActivityHooks(std::function<void()> show, std::function<void()> hide);
    static void showNetworkActivityIndicator();
    static void hideNetworkActivityIndicator();
    static void hideNetworkActivityIndicatorAfterDelay();

    // Test seam: a certificate authority file for validation, and host names
    // that connect to 127.0.0.1 (this machine resolves no other name).
    static void setTestCertificateAuthorityFile(const QString &path);
    static void setTestHostsMappedToLoopback(const QStringList &hosts);

    // The desktop keyring's credentials of a server protection space (host,
    // port, protocol "http" or "https", realm) or of a proxy (host, port,
    // realm). Saved only for requests with keychain persistence on.
    static bool saveCredentials(const NRCredentials &credentials, const QString &host, int port,
                                const QString &protocol, const QString &realm);
    static bool saveCredentialsForProxy(const NRCredentials &credentials, const QString &host, int port,
                                        const QString &realm);
    static NRCredentialsPtr savedCredentials(const QString &host, int port, const QString &protocol, const QString &realm);
    static NRCredentialsPtr savedCredentialsForProxy(const QString &host, int port, const QString &realm);
    static void removeCredentials(const QString &host, int port, const QString &protocol, const QString &realm);
    static void removeCredentialsForProxy(const QString &host, int port, const QString &realm);

    // Network thread only.
    void startOnNetworkThread(bool holdsPlace = true);
    void transferDone(CURL *easy, int curlCode);
    void statusTick();

protected:
    // Writes the body (postBody or the body file), measures it and sets
    // "Content-Length". Subclasses build their own body, then call this.
    virtual void buildPostBody();
    // Fails the request (network thread, or before it starts).
    void failWithError(const VNErrorPtr &error);
    // A whole reply, before it counts as finished (network thread): an error
    // set here fails the request; Retry sends it again on a new connection,
    // the one retry a request gets (only while retryCount() is 0).
    enum class ReplyVerdict { Accept, Retry };
    virtual ReplyVerdict reviewReply(VNErrorPtr *error) { return ReplyVerdict::Accept; }
    // A whole, accepted reply (network thread): true keeps the request
    // going until finishDeferred() or failDeferred() is called.
    virtual bool deferFinishing() { return false; }
    // Ends a deferred request, from any thread: reports it finished, or
    // fails it. (Its reply went to the download cache as it arrived.)
    void finishDeferred();
    void failDeferred(const VNErrorPtr &error);
    // A request waiting for its deferred finish was cancelled (network
    // thread); it has failed already, and what it waited for may stop.
    virtual void deferredFinishCancelled() {}
    // Whether the delegate is told of a redirect found ("requestRedirected";
    // main thread).
    virtual bool delegateHearsRedirects() const { return true; }
    // Sets the download indicator to all done (main thread).
    void reportDownloadComplete();
    void removeResponseHeader(const QString &name);
    static VNErrorPtr makeError(int code, const QString &description, const QString &underlying = QString());
    static VNErrorPtr exceptionError(const std::exception &exception);
    void setupPostBody();
    void recordBodyWriteError();
    // Appends the whole file to the body; an error when it cannot be read
    // to its end (missing, a folder, a read error part-way).
    VNErrorPtr appendFileToPostBody(const QString &path);
    std::shared_ptr<NRHTTPRequest> sharedSelf();
    // Copies the settings a new request of the same kind needs (no blocks).
    void copySettingsTo(NRHTTPRequest &other) const;
    // A copy that builds its body anew, into a file of its own: it forgets
    // the body its source built, and the failure to write the source's file.
    void forgetBuiltBody();
    // Makes a fresh request of a subclass this one's HEAD request.
    void fillHEADRequest(NRHTTPRequest &head) const;

    mutable std::recursive_mutex m_mutex;

private:
    void main() override;
    void runMain();
    void buildRequestHeaders();
    void applyCookieHeader();
    void applyAuthorizationHeader();
    void startRequest();
    bool configureTransfer(CURL *easy);
    void destroyTransfer();
    void cancelOnRequestThread();
    void cancelLoad();
    void closeDownloadStreams();
    VNErrorPtr deleteTemporaryDownloadFiles();
    VNErrorPtr deleteTemporaryBodyFiles();
    void markAsFinished();
    QByteArray requestTarget() const;

    // Reply reading (inside libcurl's callbacks).
    static size_t headerCallback(char *data, size_t size, size_t count, void *self);
    static size_t writeCallback(char *data, size_t size, size_t count, void *self);
    static size_t readCallback(char *data, size_t size, size_t count, void *self);
    static int seekCallback(void *self, qint64 offset, int origin);
    size_t handleHeaderLine(QByteArrayView line);
    size_t handleBytesAvailable(const char *data, size_t length);
    void keepErrorBodyPiece(const char *data, size_t length);
    // Inflates a piece of a gzip reply within the body's bound; false when
    // the request failed.
    bool inflatePiece(const char *data, size_t length, QByteArray *inflated);
    // Whether a body of this size fits its bound; fails the request when not.
    bool bodyWithinBound(quint64 size);
    bool bodyIsBounded() const;
    // A gzip body kept compressed in memory is inflated as it comes only to
    // measure it: a broken stream is left for responseData() to find.
    bool measuringOnly() const { return m_shouldWaitToInflateCompressedResponses && !m_deliverData; }
    quint64 bodyBound() const;
    void readResponseHeaders();
    bool willRedirect();
    void handleStreamComplete();
    void handleStreamError(int curlCode);
    void followRedirect();
    void performRedirect();
    void dropCredentialsLeavingFor(const QUrl &target);
    void updatePartialDownloadSize();
    QString rangeValidator() const;
    bool isErrorReply() const { return m_responseStatusCode >= 400; }
    bool isIdempotent() const;
    void decideCallbacks();
    void resetProgressIndicator(bool upload);
    // Persistent connections: libcurl keeps the sockets; these decide which
    // attempt may take a kept one and which reply lets it be kept.
    bool choosePersistentConnection(CURL *easy);
    void readKeepAliveTerms();
    // At the end of a reply: its connection's number, and the time from
    // which the connection may stay idle.
    void connectionReplyEnded(CURL *easy);
    // When a reply begins: the number of the connection it comes on.
    void noteConnectionInUse();
    // Bandwidth: how much of a reply piece and of the body may be read now
    // (0: the transfer pauses).
    size_t takeReplyPiece(const char *data, size_t length);
    size_t allowedReplyBytes(size_t length);
    qint64 throttleBodyRead(qint64 wanted);
    void pauseForBandwidth(int direction, bool resumeAtOnce = false);
    void resumeAfterThrottle(CURL *easy);
    bool moveFileIntoPlace(const QString &from, const QString &to, VNErrorPtr *error);
    // Deletes a file (a missing one is no error); a failure is kept in
    // *error unless it already holds one.
    bool removeFile(const QString &path, VNErrorPtr *error);

    // Download cache (network thread).
    bool answerFromCacheBeforeSending();
    bool answerFromCacheAfterReply();
    void useDataFromCache();

    // Proxies.
    bool configureProxies();
    void fetchPACFile();
    void readPACFile(const QString &path);
    void runPACScript(const QByteArray &script);
    void evaluatePACScript();
    // A new turn for the script's answer (a file read or a run): only that
    // turn's first answer counts.
    quint64 startScriptTurn();
    // Under the request's lock: whether an answer of turn counts (the turn
    // still awaited, the request neither failed nor cancelled); later ones
    // of the turn are dropped.
    bool takeScriptAnswer(quint64 turn);
    void useScriptAnswer(const QStringList &entries, const VNErrorPtr &why);
    void useProxyEntry(const QString &entry);
    void forgetChosenProxy();
    long curlProxyType() const;
    bool failOverToNextProxy(int curlCode);
    void attemptToApplyProxyCredentialsAndResume();
    NRCredentialsPtr findProxyCredentials() const;
    void applyProxyCredentialsBeforeChallenge();
    bool applyProxyCredentials(const NRHTTPAuthenticationPtr &authentication, const NRCredentialsPtr &credentials,
                               bool fromSession);
    void askDelegateForProxyCredentials();
    void readTunnelChallenge();

    // Authentication.
    void attemptToApplyCredentialsAndResume();
    bool takeCredentialTurn();
    void releaseCredentialTurn();
    static void passCredentialTurn();
    bool applyCredentials(const NRHTTPAuthenticationPtr &authentication, const NRCredentialsPtr &credentials,
                          bool fromSession = false);
    NRCredentialsPtr findCredentials() const;
    void askDelegateForCredentials();
    void askForCredentials(bool proxy);
    void recordBasicSuccess();

    // Progress and time-outs.
    bool shouldTimeOut() const;
    void updateProgressIndicators();
    // Whether updateProgressIndicators reports now (else what was sent since
    // the last report stays to be reported later).
    bool reportsProgressNow() const;
    // Takes libcurl's count of bytes sent; the last report's count moves on
    // only when this measurement is reported.
    void takeBytesSent(quint64 uploaded);
    void updateUploadProgress();
    void updateDownloadProgress();
    void incrementDownloadSizeBy(qint64 amount);
    void incrementUploadSizeBy(qint64 amount);
    void removeUploadProgressSoFar();
    void removeDownloadProgressSoFar();
    void reportBytesSent(qint64 amount, qint64 postLength, double fraction);

    // Main-thread delivery.
    void onMain(std::function<void(NRHTTPRequest &)> work);
    bool delegateResponds(const QByteArray &method, const char *arguments) const;
    void callDelegate(const QByteArray &method);
    void reportStarted();
    void requestReceivedResponseHeaders(const QMap<QString, QString> &headers);
    void reportFinished();
    void reportFailure();
    void releaseBlocks();

    // Settings.
    QUrl m_url;
    QUrl m_originalURL;
    QUrl m_redirectURL;
    QString m_requestMethod = QStringLiteral("GET");
    QMap<QString, QString> m_requestHeaders;
    bool m_callerSetAuthorization = false;
    bool m_ourAuthorization = false;
    bool m_ourCookieHeader = false;
    QByteArray m_postBody;
    bool m_hasPostBody = false;
    QByteArray m_compressedPostBody;
    QString m_postBodyFilePath;
    QString m_compressedPostBodyFilePath;
    bool m_shouldStreamPostDataFromDisk = false;
    bool m_didCreateTemporaryPostDataFile = false;
    std::unique_ptr<QFile> m_postBodyWriteStream;
    VNErrorPtr m_postBodyWriteError;  // the body file could not be written whole
    bool m_shouldCompressRequestBody = false;
    bool m_haveBuiltPostBody = false;
    bool m_haveBuiltRequestHeaders = false;
    qint64 m_postLength = 0;
    QString m_userAgentString;
    double m_timeOutSeconds;
    int m_numberOfTimesToRetryOnTimeout = 0;
    bool m_shouldRedirect = true;
    bool m_shouldUseRFC2616RedirectBehaviour = false;
    bool m_validatesSecureCertificate = true;
    bool m_shouldAttemptPersistentConnection = true;
    double m_persistentConnectionTimeoutSeconds = 60.0;
    bool m_useHTTPVersionOne = false;
    bool m_allowCompressedResponse = true;
    bool m_shouldWaitToInflateCompressedResponses = true;
    QByteArray m_defaultResponseEncoding = QByteArrayLiteral("ISO-8859-1");
    quint64 m_maximumResponseDataSize = 0;  // 0: not set
    QString m_downloadDestinationPath;
    QString m_temporaryFileDownloadPath;
    QString m_temporaryUncompressedDataDownloadPath;
    bool m_allowResumeForFileDownloads = false;
    QString m_username, m_password, m_domain;
    bool m_useSessionPersistence = true;
    bool m_shouldPresentCredentialsBeforeChallenge = true;
    bool m_shouldPresentAuthenticationDialog = false;
    bool m_shouldPresentProxyAuthenticationDialog = true;
    bool m_useCookiePersistence = true;
    QList<QNetworkCookie> m_requestCookies;
    QVariantMap m_userInfo;
    qint64 m_tag = 0;

    // Callbacks: touched on the main thread only.
    QPointer<QObject> m_delegate;
    QByteArray m_didStartSelector = QByteArrayLiteral("requestStarted");
    QByteArray m_didReceiveResponseHeadersSelector = QByteArrayLiteral("requestDidReceiveResponseHeaders");
    QByteArray m_willRedirectSelector = QByteArrayLiteral("requestWillRedirectToURL");
    QByteArray m_didFinishSelector = QByteArrayLiteral("requestFinished");
    QByteArray m_didFailSelector = QByteArrayLiteral("requestFailed");
    QByteArray m_didReceiveDataSelector = QByteArrayLiteral("requestDidReceiveData");
    std::weak_ptr<NRProgressDelegate> m_uploadProgressDelegate, m_downloadProgressDelegate;
    std::weak_ptr<NRRequestQueueListener> m_queue;
    // The queue is held until the request's last callback: a queue its
    // caller lets go of still runs what it was given.
    std::shared_ptr<NRRequestQueueListener> m_queueHeld;
    Block m_startedBlock, m_completionBlock, m_failureBlock, m_authenticationNeededBlock,
        m_requestRedirectedBlock;
    HeadersBlock m_headersReceivedBlock;
    DataBlock m_dataReceivedBlock;
    ProgressBlock m_bytesReceivedBlock, m_bytesSentBlock;
    SizeBlock m_downloadSizeIncrementedBlock, m_uploadSizeIncrementedBlock;
    // Decided on the main thread when the request starts.
    bool m_deliverData = false;
    bool m_delegateConfirmsRedirect = false;
    bool m_canAskForCredentials = false;
    // Which callbacks somebody listens to (set when started); the others are
    // never sent to the main thread.
    bool m_wantsStarted = true, m_wantsHeaders = true, m_wantsRedirected = true;
    bool m_wantsUploadProgress = true, m_wantsDownloadProgress = true;
    bool m_holdsPlace = false;
    std::atomic<bool> m_enqueued{false};  // counts against the shared queue's width

    // State of the running request (network thread, under m_mutex).
    bool m_inProgress = false;
    bool m_complete = false;
    bool m_finishDeferred = false;  // complete, waiting for finishDeferred()
    bool m_cancelled = false;
    bool m_downloadComplete = false;
    bool m_needsRedirect = false;
    int m_redirectCount = 0;
    int m_retryCount = 0;
    bool m_freshConnection = false;
    VNErrorPtr m_error;
    std::atomic<bool> m_failed{false};  // read by main-thread callbacks without the lock
    CURL *m_easy = nullptr;
    struct curl_slist *m_curlHeaders = nullptr;
    struct curl_slist *m_curlConnectTo = nullptr;
    char m_curlErrorBuffer[256] = {};
    bool m_inCurlCallback = false;
    bool m_abortTransfer = false;
    QByteArray m_bodySource;          // the body sent from memory
    std::unique_ptr<QFile> m_bodyFile;  // the body sent from a file
    qint64 m_bodyOffset = 0;

    // The reply.
    bool m_headersRead = false;
    bool m_deferHeaders = false;
    QList<QPair<QByteArray, QByteArray>> m_rawHeaders;
    QByteArray m_statusLine;
    int m_responseStatusCode = 0;
    QString m_responseStatusMessage;
    QMap<QString, QString> m_responseHeaders;
    bool m_responseCompressed = false;
    QList<QNetworkCookie> m_responseCookies;
    QByteArray m_responseEncoding;
    QByteArray m_rawResponseData;
    quint64 m_contentLength = 0;
    quint64 m_partialDownloadSize = 0;
    quint64 m_totalBytesRead = 0, m_lastBytesRead = 0;
    // What this attempt's reply added to the download size (its length, less
    // a partial file it did not continue); taken back when it is sent again.
    qint64 m_attemptDownloadSize = 0;
    // The upload's size was counted by the byte (progress was accurate when
    // it started): it is reported so to its end, whatever the reply does.
    bool m_uploadCountedByTheByte = false;
    bool m_bytesSentUnreported = false;  // a measurement of bytes sent was not reported
    quint64 m_totalBytesSent = 0, m_lastBytesSent = 0;
    quint64 m_uploadBufferSize = 0;
    bool m_showAccurateProgress = true;
    bool m_updatedProgress = false;
    bool m_shouldResetUploadProgress = true;
    bool m_shouldResetDownloadProgress = true;
    QElapsedTimer m_lastActivity;  // invalid: no activity time (waiting)
    std::unique_ptr<QFile> m_fileDownloadOutputStream, m_inflatedFileDownloadOutputStream;
    std::unique_ptr<NRDataDecompressor> m_dataDecompressor;
    bool m_dropBody416 = false;
    quint64 m_bodyBytesInflated = 0;  // body bytes inflated or delivered in this attempt
    int m_newConnectionCount = 0;
    int m_connectionID = 0;
    NRConnectionNumbers::Attempt m_connectionAttempt;  // the sockets this attempt opened
    int m_connectionInUse = 0;  // the number of this attempt's connection, once its reply began
    QString m_connectionPoolKey;  // of this attempt's server (scheme, host, port)
    bool m_callerAskedForPersistentConnection = false;

    // Download cache.
    std::weak_ptr<NRCacheDelegate> m_downloadCache;
    int m_cachePolicy = NRUseDefaultCachePolicy;
    int m_cacheStoragePolicy = NRCacheForSessionDurationCacheStoragePolicy;
    double m_secondsToCache = 0;
    bool m_didUseCachedResponse = false;

    // Authentication.
    int m_authenticationNeeded = 0;  // 1 server (401), 2 proxy (407)
    NRHTTPAuthenticationPtr m_requestAuthentication;
    NRCredentialsPtr m_requestCredentials;
    NRCredentialsPtr m_ntlmCredentials;  // handed to libcurl for this attempt
    QString m_authenticationScheme;
    QString m_authenticationRealm;
    QString m_sentRealm;  // realm of the credentials sent (null: unknown)
    QString m_sentScheme;  // scheme they were sent with
    bool m_sentFromSession = false;  // they came from the session store, not the request
    int m_authenticationRetryCount = 0;
    bool m_useKeychainPersistence = false;
    int m_pausedForBandwidth = 0;  // libcurl pause bits
    size_t m_replyBytesTaken = 0;  // of the reply piece libcurl will hand over again
    bool m_isSynchronous = false;
    std::weak_ptr<NRHTTPRequest> m_mainRequest;
    bool m_madeForMainRequest = false;  // a HEAD request made by HEADRequest()
    QStringList m_ownHeaderNames;  // set on such a HEAD request itself (lower case): its main request's never replace them
    bool isHEADForMainRequest() const { return m_madeForMainRequest && m_requestMethod == QLatin1String("HEAD"); }
    // What a HEAD request made for this one learnt: the reply's length
    // (none: unknown), and whether its size counts (network thread).
    void takeLengthFromHEADRequest(std::optional<quint64> length, bool countSize, bool compressedLength);
    // The HEAD request made for this one failed: so does this one, with its
    // error (network thread); false when this one had ended already.
    bool takeFailureOfHEADRequest(const VNErrorPtr &error);
    // A HEAD request made for another one ends without a word of its own
    // (network thread, then main thread): its queue only lets it go.
    void passFailureToMainRequest(const VNErrorPtr &error);
    void leaveQueueSilently();
    QString m_clientCertificateIdentity, m_clientCertificatePassphrase;
    QStringList m_clientCertificates;
    static std::atomic<bool> m_networkActivityHooks;
    bool m_waitingForCredentials = false;    // the delegate was asked for credentials
    bool m_waitingForCredentialTurn = false;  // another request is looking for credentials
    bool m_waitingForRedirect = false;       // the delegate was asked to confirm a redirect
    bool isWaiting() const {
        return m_waitingForCredentials || m_waitingForCredentialTurn || m_waitingForRedirect || m_waitingForProxyCredentials ||
               m_PACFileRequest;
    }
    const quint64 m_requestID;

    // Proxies.
    QString m_proxyHost;
    int m_proxyPort = 0;
    QString m_proxyType;
    QUrl m_PACurl;
    QStringList m_proxyCandidates;  // the script's further choices, tried when one cannot be reached
    bool m_proxiesChosen = false;  // by this request, from the environment or a script
    QString m_PACScript;           // the script once fetched, run again for a redirect's URL
    quint64 m_PACEvaluation = 0;   // the script run whose answer is awaited
    bool m_isPACFileRequest = false;
    std::shared_ptr<NRHTTPRequest> m_PACFileRequest;
    std::function<void(NRHTTPRequest &)> m_networkThreadDone;  // a script request's end, on the network thread
    QString m_proxyUsername, m_proxyPassword, m_proxyDomain;
    QString m_proxyAuthenticationScheme, m_proxyAuthenticationRealm;
    NRHTTPAuthenticationPtr m_proxyAuthentication;  // the proxy's challenge being answered
    NRCredentialsPtr m_proxyCredentials;  // handed to libcurl for the proxy only
    bool m_proxyCredentialsFromSession = false;
    int m_proxyAuthenticationRetryCount = 0;
    bool m_waitingForProxyCredentials = false;
    Block m_proxyAuthenticationNeededBlock;
    bool m_canAskForProxyCredentials = false;
};

Q_DECLARE_METATYPE(NRHTTPRequest *)
