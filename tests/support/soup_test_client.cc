/*
 * Blocking libsoup and GIO calls are made on the client's own thread while the calling test thread
 * waits for them. Requests, raw exchanges and stream reads all pass through run(), which hands a
 * job to that thread's main context, waits for its end and rethrows its exception in the caller.
 * Because the caller waits, jobs can write to its local variables by reference. request() shares
 * one session, while each Stream has its own. A Stream runs its reads and its clean-up through the
 * client, so it must be destroyed before the client is.
 */
#include "support/soup_test_client.h"

#include <libsoup/soup.h>

#include <atomic>
#include <cctype>
#include <future>
#include <stdexcept>

#include "support/test_identity.h"

namespace lumbra::testing {

namespace {

// The signal comes only for a certificate that the normal checks have refused. Returning TRUE
// overrides that refusal, whatever the flags say, so the comparison with the tests' own
// certificate is what decides.
gboolean acceptLocalCertificate(GObject*, GTlsCertificate* peer, GTlsCertificateFlags, gpointer) {
  return g_tls_certificate_is_same(peer, testIdentity().certificate());
}

// tolower is undefined for negative values, which a plain char above 127 can have, hence the cast
// to unsigned char first.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Takes ownership of `error`: the message is copied before the error is freed, and callers must
// not touch it afterwards.
[[noreturn]] void fail(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  throw std::runtime_error(text);
}

// Both time-outs are in seconds. With them a server that stops answering fails the call instead of
// blocking the client's thread for good.
SoupSession* newSession() { return soup_session_new_with_options("timeout", 20, "idle-timeout", 20, nullptr); }

// The caller owns the returned message. Headers are set by replacing, so of two entries with the
// same name in `headers` only the last is sent.
SoupMessage* newMessage(const std::string& method, const std::string& url, const HeaderList& headers) {
  SoupMessage* msg = soup_message_new(method.c_str(), url.c_str());
  if (!msg) throw std::runtime_error("Bad URL: " + url);
  g_signal_connect(msg, "accept-certificate", G_CALLBACK(acceptLocalCertificate), nullptr);
  for (const auto& [name, value] : headers)
    soup_message_headers_replace(soup_message_get_request_headers(msg), name.c_str(), value.c_str());
  return msg;
}

void collectHead(SoupMessage* msg, HttpResponse& out) {
  out.status = soup_message_get_status(msg);
  soup_message_headers_foreach(
      soup_message_get_response_headers(msg),
      [](const char* name, const char* value, gpointer data) {
        auto& headers = *static_cast<std::map<std::string, std::string>*>(data);
        auto& slot = headers[lower(name)];
        // A header sent twice is joined: "a" and then "b" gives "a, b". An empty earlier value is
        // simply overwritten.
        slot = slot.empty() ? value : slot + ", " + value;
      },
      &out.headers);
}

// Blocks until n bytes are in or the body ends, so a result shorter than n means the end was
// reached.
std::string readSome(GInputStream* stream, std::size_t n) {
  std::string out(n, '\0');
  gsize got = 0;
  GError* error = nullptr;
  if (!g_input_stream_read_all(stream, out.data(), n, &got, nullptr, &error)) fail(error);
  out.resize(got);
  return out;
}

// Splits "HTTP/1.1 200 OK\r\nName: value\r\n...\r\n\r\nbody".
HttpResponse parseRaw(const std::string& text) {
  HttpResponse out;
  const auto end = text.find("\r\n\r\n");
  if (end == std::string::npos) throw std::runtime_error("No complete response head in: " + text);
  const std::string head = text.substr(0, end);
  // The body is kept as it came over the wire; a chunked answer still has its chunk sizes in it.
  out.body = text.substr(end + 4);
  std::size_t lineEnd = head.find("\r\n");
  const std::string statusLine = head.substr(0, lineEnd);
  // For "HTTP/1.1 404 Not Found" the number starts after the first space, and stoul stops at the
  // next one, giving 404.
  out.status = static_cast<unsigned>(std::stoul(statusLine.substr(statusLine.find(' ') + 1)));
  // lineEnd stands on the break before the next header line and becomes npos once the last line
  // has been taken.
  while (lineEnd != std::string::npos) {
    const std::size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    // A repeated header keeps its last value here, unlike in collectHead, which joins them.
    out.headers[lower(line.substr(0, colon))] = value;
  }
  return out;
}

}  // namespace

std::optional<std::string> HttpResponse::header(const std::string& lowerCaseName) const {
  auto it = headers.find(lowerCaseName);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

SoupTestClient::SoupTestClient() {
  m_context = g_main_context_new();
  m_loop = g_main_loop_new(m_context, FALSE);
  std::promise<void> ready;
  m_thread = std::thread([this, &ready] {
    // This also makes the thread the owner of the context. It has to happen before `ready` is set:
    // g_main_context_invoke from another thread then queues its job instead of running it in the
    // caller.
    g_main_context_push_thread_default(m_context);
    m_session = G_OBJECT(newSession());
    ready.set_value();
    g_main_loop_run(m_loop);
    g_object_unref(m_session);
    while (g_main_context_iteration(m_context, FALSE)) {
    }
    g_main_context_pop_thread_default(m_context);
  });
  // Once this returns the session exists. A job sent before the loop has started just waits in the
  // queue.
  ready.get_future().wait();
}

SoupTestClient::~SoupTestClient() {
  // The quit runs as a job inside the loop, so it cannot come before the loop has started. The
  // loop and context are released only after the thread that uses them has ended.
  run([this] { g_main_loop_quit(m_loop); });
  m_thread.join();
  g_main_loop_unref(m_loop);
  g_main_context_unref(m_context);
}

void SoupTestClient::run(std::function<void()> job) {
  std::promise<void> done;
  // `published` makes GLib's ordering of the hand-over visible to the C++
  // memory model (and ThreadSanitizer).
  struct Call {
    std::function<void()>* job;
    std::promise<void>* done;
    // `call` lives on this stack frame, which is sound because the last line waits until the job
    // has finished.
    std::atomic<bool> published{false};
  } call{&job, &done};
  call.published.store(true, std::memory_order_release);
  g_main_context_invoke(
      m_context,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Call*>(data);
        c->published.load(std::memory_order_acquire);
        try {
          (*c->job)();
          c->done->set_value();
        } catch (...) {
          // An exception must not unwind through GLib's C frames. It is stored here, and get()
          // below throws it again in the calling thread.
          c->done->set_exception(std::current_exception());
        }
        return G_SOURCE_REMOVE;
      },
      &call);
  done.get_future().get();
}

HttpResponse SoupTestClient::request(const std::string& method, const std::string& url, const HeaderList& headers) {
  HttpResponse out;
  run([&] {
    SoupMessage* msg = newMessage(method, url, headers);
    GError* error = nullptr;
    GBytes* body = soup_session_send_and_read(SOUP_SESSION(m_session), msg, nullptr, &error);
    // Null means the exchange itself failed. An error status such as 404 still has a body and is
    // returned as a normal response.
    if (!body) {
      g_object_unref(msg);
      fail(error);
    }
    collectHead(msg, out);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(body, &size));
    out.body.assign(data ? data : "", size);
    g_bytes_unref(body);
    g_object_unref(msg);
  });
  return out;
}

HttpResponse SoupTestClient::raw(int port, const std::string& head) {
  std::string received;
  run([&] {
    GError* error = nullptr;
    GSocketClient* client = g_socket_client_new();
    GSocketConnection* plain =
        g_socket_client_connect_to_host(client, "127.0.0.1", static_cast<guint16>(port), nullptr, &error);
    g_object_unref(client);
    if (!plain) fail(error);
    GIOStream* tls = g_tls_client_connection_new(G_IO_STREAM(plain), nullptr, &error);
    // The TLS connection holds its own reference to the plain one, so ours can go whether or not
    // the creation worked.
    g_object_unref(plain);
    if (!tls) fail(error);
    g_signal_connect(tls, "accept-certificate", G_CALLBACK(acceptLocalCertificate), nullptr);
    // `head` must end with "\r\n", or this header would run into its last line. Asking for a close
    // is what ends the read loop below.
    const std::string request = head + "Connection: close\r\n\r\n";
    gsize written = 0;
    if (!g_output_stream_write_all(g_io_stream_get_output_stream(tls), request.data(), request.size(), &written,
                                   nullptr, &error)) {
      g_object_unref(tls);
      fail(error);
    }
    GInputStream* in = g_io_stream_get_input_stream(tls);
    char buffer[16384];
    while (true) {
      const gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, &error);
      if (n < 0) {
        // A server that closes without TLS close-notify ends the stream this way.
        g_clear_error(&error);
        break;
      }
      if (n == 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
    }
    g_io_stream_close(tls, nullptr, nullptr);
    g_object_unref(tls);
  });
  return parseRaw(received);
}

std::unique_ptr<SoupTestClient::Stream> SoupTestClient::open(const std::string& method, const std::string& url,
                                                             const HeaderList& headers) {
  // If the request fails, the exception destroys this Stream, and its destructor releases the
  // session made in the job.
  std::unique_ptr<Stream> stream(new Stream(*this));
  run([&] {
    stream->m_session = G_OBJECT(newSession());
    SoupMessage* msg = newMessage(method, url, headers);
    GError* error = nullptr;
    // Returns once the response head is in; the body is then read from the stream on demand.
    stream->m_body = soup_session_send(SOUP_SESSION(stream->m_session), msg, nullptr, &error);
    if (!stream->m_body) {
      g_object_unref(msg);
      fail(error);
    }
    collectHead(msg, stream->m_head);
    g_object_unref(msg);
  });
  return stream;
}

std::string SoupTestClient::Stream::read(std::size_t n) {
  std::string out;
  // After abort() there is no body, and a read gives an empty string.
  m_client.run([&] { out = m_body ? readSome(m_body, n) : std::string(); });
  return out;
}

std::string SoupTestClient::Stream::readAll() {
  std::string out;
  while (true) {
    std::string part = read(65536);
    // read() fills the whole piece unless the body ends, so an empty piece can only mean the end.
    if (part.empty()) return out;
    out += part;
  }
}

void SoupTestClient::Stream::abort() {
  // The objects are released on the thread that uses them. The cleared pointers make a second call
  // harmless, such as the one from the destructor.
  m_client.run([this] {
    if (m_session) soup_session_abort(SOUP_SESSION(m_session));
    if (m_body) g_clear_object(&m_body);
    if (m_session) g_clear_object(&m_session);
  });
}

SoupTestClient::Stream::~Stream() { abort(); }

}  // namespace lumbra::testing
