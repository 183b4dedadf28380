/*
 * Answers HTTP or HTTPS requests on loopback with responses scripted per route, on the library's
 * worker threads. A worker copies a request into a Request, records it, asks pick() for the
 * response, waits at its gate, then for its stall, and lastly hands the library a body or a
 * callback that produces one. Routes, records, gates and the stopping flag share mu_, while a Gate
 * has a lock of its own. The constructor binds the port before it starts the accept thread, and
 * stop() wakes whoever waits in a gate or stall before it joins that thread.
 */
#include "fakes/fake_server.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <httplib.h>

namespace fakes {

namespace {

// The size test comes first because std::equal reads as many characters from b as a has. The casts
// keep std::tolower defined for bytes above 127, which a signed char holds as negative.
bool iequals(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

Response Response::text(std::string body, int status) {
    Response r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = "text/plain";
    return r;
}

Response Response::json(std::string body, int status) {
    Response r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = "application/json";
    return r;
}

Response Response::bytes(std::string body, std::string content_type) {
    Response r;
    r.body = std::move(body);
    r.content_type = std::move(content_type);
    return r;
}

Response Response::status_only(int status) {
    Response r;
    r.status = status;
    r.content_type = "text/plain";
    return r;
}

// Scans the multimap because its keys are ordered case-sensitively: find("content-type") would
// miss "Content-Type".
std::string Request::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return v;
    return {};
}

std::string Request::param(const std::string& name) const {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

FakeServer::FakeServer() : FakeServer(std::nullopt) {}

FakeServer::FakeServer(std::optional<TlsFiles> tls) {
    if (tls) {
        auto ssl = std::make_unique<httplib::SSLServer>(tls->cert_path.c_str(), tls->key_path.c_str());
        if (!ssl->is_valid()) throw std::runtime_error("fake server: the TLS certificate or key cannot be used");
        server_ = std::move(ssl);
        tls_ = true;
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    // Enough handler threads that stalled responses never hold up the rest.
    server_->new_task_queue = [] { return new httplib::ThreadPool(16); };
    // One request per connection: the library's workers wait out the keep-alive time of an idle
    // connection and ignore stop() meanwhile, which cost every test a second at its end.
    server_->set_keep_alive_max_count(1);
    // A response goes out as head and body in two writes: without this, the body of every
    // kept-alive answer waits for the client's delayed acknowledgement.
    server_->set_tcp_nodelay(true);

    auto handle_read = [this](const httplib::Request& hreq, std::string read_body, std::vector<FormPart> parts,
                              httplib::Response& hres) {
        Request req;
        req.method = hreq.method;
        req.path = hreq.path;
        req.target = hreq.target;
        if (auto q = hreq.target.find('?'); q != std::string::npos) req.query = hreq.target.substr(q + 1);
        for (const auto& [k, v] : hreq.params) req.params.emplace(k, v);
        for (const auto& [k, v] : hreq.headers) req.headers.emplace(k, v);
        req.body = std::move(read_body);
        req.parts = std::move(parts);
        {
            // Recorded before the gate and the stall, so a test can already see a request whose
            // answer is still held. The lock ends before pick(), which takes the same
            // non-recursive mutex.
            std::lock_guard lock(mu_);
            requests_.push_back(req);
        }

        std::optional<Response> picked = pick(req);
        Response r = picked ? std::move(*picked) : Response::text("not found", 404);

        if (r.gate && !r.gate->pass()) {
            hres.status = 503;  // stopping
            return;
        }
        if (r.stall.count() > 0 && !wait_stall(r.stall)) {
            // Stopping: answer with an error so the handler thread ends.
            hres.status = 503;
            return;
        }
        hres.status = r.status;
        bool has_type = false;
        for (const auto& [k, v] : r.headers) {
            if (iequals(k, "Content-Type")) has_type = true;
            hres.set_header(k, v);
        }
        // A Content-Type among the scripted headers wins over content_type.
        const std::string type = has_type ? hres.get_header_value("Content-Type") : r.content_type;

        if (r.generated) {
            // The provider callbacks run after this handler has returned, so they own the
            // generator through a shared pointer; `r` is gone by then.
            auto gen = std::make_shared<Response::Generated>(std::move(*r.generated));
            auto piece = [gen](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= gen->size) return false;
                // At least one byte and at most what is left: size 150000 with piece 65536 gives
                // 65536, 65536 and 18928 bytes. A piece of 0 counts as 1, since an empty write
                // would never move the offset.
                std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::size_t>(gen->piece, 1), gen->size - offset)), '\0');
                gen->fill(offset, buffer.data(), buffer.size());
                return sink.write(buffer.data(), buffer.size());
            };
            if (r.chunked) {
                hres.set_chunked_content_provider(type, [gen, piece](std::size_t offset, httplib::DataSink& sink) {
                    if (offset < gen->size) return piece(offset, sink);
                    // A chunked body has no declared length, so done() is what tells the library
                    // to send the closing chunk.
                    sink.done();
                    return true;
                });
            } else {
                hres.set_content_provider(static_cast<std::size_t>(gen->size), type,
                                          [piece](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                              return piece(offset, sink);
                                          });
            }
            return;
        }
        auto body = std::make_shared<std::string>(std::move(r.body));
        // When several body options are set the first match counts: generated, chunked,
        // content_length, cut_after.
        if (r.chunked) {
            std::size_t chunk = std::max<std::size_t>(1, r.chunk_size);
            hres.set_chunked_content_provider(type, [body, chunk](std::size_t offset, httplib::DataSink& sink) {
                if (offset < body->size()) {
                    std::size_t n = std::min(chunk, body->size() - offset);
                    return sink.write(body->data() + offset, n);
                }
                sink.done();
                return true;
            });
        } else if (r.content_length) {
            hres.set_content_provider(static_cast<std::size_t>(*r.content_length), type,
                                      [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          // With a 10-byte body and a declared length of 100, the
                                          // first call writes the 10 bytes; the library calls
                                          // again at offset 10 because 90 are still owed, and gets
                                          // false.
                                          if (offset < body->size()) return sink.write(body->data() + offset, body->size() - offset);
                                          return false;  // drops the connection short of the promise
                                      });
        } else if (r.cut_after) {
            // Clamped so that a cut beyond the end never reads past the body. For 10 bytes and a
            // cut of 4, the first call sends 4 and the call at offset 4 ends the connection.
            std::size_t cut = std::min(*r.cut_after, body->size());
            auto stall_after = r.stall_after_cut;
            hres.set_content_provider(
                body->size(), type, [this, body, cut, stall_after](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    if (offset < cut) return sink.write(body->data() + offset, cut - offset);
                    if (stall_after.count() > 0) wait_stall(stall_after);
                    return false;  // drops the connection mid-body
                });
        } else {
            hres.set_content(*body, type);
        }
    };
    auto handle = [handle_read](const httplib::Request& hreq, httplib::Response& hres) {
        handle_read(hreq, hreq.body, {}, hres);
    };
    // The library parses a multipart body into a map by name; reading it here keeps the
    // parts in the order they were sent.
    auto handle_post = [handle_read](const httplib::Request& hreq, httplib::Response& hres,
                                     const httplib::ContentReader& reader) {
        std::string body;
        std::vector<FormPart> parts;
        if (hreq.is_multipart_form_data()) {
            reader(
                [&](const httplib::MultipartFormData& part) {
                    // Opens a part with empty content; the second callback appends the data that
                    // follows to the last part, in as many pieces as the library delivers.
                    parts.push_back({part.name, part.filename, part.content_type, ""});
                    return true;
                },
                [&](const char* data, std::size_t n) {
                    if (!parts.empty()) parts.back().content.append(data, n);
                    return true;
                });
        } else {
            reader([&](const char* data, std::size_t n) {
                body.append(data, n);
                return true;
            });
        }
        handle_read(hreq, std::move(body), std::move(parts), hres);
    };
    // One pattern takes every path and leaves the routing to pick(), so routes can change while
    // the server runs. The library passes HEAD requests to the Get handler as well.
    server_->Get(".*", handle);
    server_->Post(".*", handle_post);
    server_->Put(".*", handle);
    server_->Patch(".*", handle);
    server_->Delete(".*", handle);
    server_->Options(".*", handle);

    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fake server: cannot bind 127.0.0.1");
    // The socket already listens, so clients may connect before the accept loop runs.
    thread_ = std::thread([this] {
        server_->listen_after_bind();
        // Tells stop() that the accept loop has already ended, so that it does not wait for
        // is_running() forever.
        listen_done_ = true;
    });
}

FakeServer::~FakeServer() { stop(); }

// Can be called again: a second call finds the thread already joined. stopping_ is never reset, so
// a stopped server stays stopped.
void FakeServer::stop() {
    std::vector<std::shared_ptr<Gate>> gates;
    {
        // Set under the lock so that a wait_stall() between its check and its sleep cannot miss
        // the wake-up. The gates are copied here and stopped after mu_ is released.
        std::lock_guard lock(mu_);
        stopping_ = true;
        gates = gates_;
    }
    stop_cv_.notify_all();
    for (const auto& g : gates) g->stop();
    if (thread_.joinable()) {
        // The server ignores stop() until its accept loop runs; wait for that first.
        while (!server_->is_running() && !listen_done_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        server_->stop();
        thread_.join();
    }
}

void Gate::open() {
    {
        std::lock_guard lock(mu_);
        open_ = true;
    }
    cv_.notify_all();
}

void Gate::stop() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
}

// Counts before it waits, and the first notify wakes wait_arrivals(), which shares the condition
// variable. A gate both opened and stopped gives true, so the held answer still goes out.
bool Gate::pass() {
    std::unique_lock lock(mu_);
    ++arrivals_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_ || stopping_; });
    return open_;
}

// n is a total over the gate's whole life, including requests that passed after it opened, not the
// number held now.
bool Gate::wait_arrivals(std::size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return arrivals_ >= n; });
}

std::size_t Gate::arrivals() const {
    std::lock_guard lock(mu_);
    return arrivals_;
}

// A gate made after stop() is stopped at once; a request waiting at it would otherwise have nobody
// to release it.
std::shared_ptr<Gate> FakeServer::gate() {
    auto g = std::make_shared<Gate>();
    std::lock_guard lock(mu_);
    if (stopping_) g->stop();
    gates_.push_back(g);
    return g;
}

std::string FakeServer::base_url() const {
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

void FakeServer::route(std::string method, std::string path, Response response) {
    route(std::move(method), std::move(path), std::vector<Response>{std::move(response)});
}

// Replaces an earlier route with the same method and path and starts its sequence from the
// beginning. The comparison has to come before the strings are moved into the new Route.
void FakeServer::route(std::string method, std::string path, std::vector<Response> sequence) {
    std::lock_guard lock(mu_);
    std::erase_if(routes_, [&](const Route& r) { return r.method == method && r.path == path; });
    routes_.push_back(Route{std::move(method), std::move(path), std::move(sequence), 0, nullptr});
}

void FakeServer::route(std::string method, std::string path, Handler handler) {
    std::lock_guard lock(mu_);
    std::erase_if(routes_, [&](const Route& r) { return r.method == method && r.path == path; });
    routes_.push_back(Route{std::move(method), std::move(path), {}, 0, std::move(handler)});
}

// The first match in order of registration wins, so a "*" route added before a GET route for the
// same path hides it. No route or an empty sequence gives nullopt, which the caller turns into a
// 404.
std::optional<Response> FakeServer::pick(const Request& req) {
    Handler handler;
    {
        std::lock_guard lock(mu_);
        // HEAD is answered by the GET route, as a real server does.
        auto matches = [&](const Route& r) {
            return r.path == req.path &&
                   (r.method == "*" || r.method == req.method || (req.method == "HEAD" && r.method == "GET"));
        };
        auto it = std::find_if(routes_.begin(), routes_.end(), matches);
        if (it == routes_.end()) return std::nullopt;
        if (!it->handler) {
            if (it->sequence.empty()) return std::nullopt;
            // With two responses, `next` runs 0, 1, 2, 3 and i gives 0, 1, 1, 1.
            std::size_t i = std::min(it->next, it->sequence.size() - 1);
            ++it->next;
            return it->sequence[i];
        }
        // Copied out so that it runs without mu_: a handler may call requests() or route() on this
        // server without a deadlock. Handlers can therefore run on several threads at once.
        handler = it->handler;
    }
    return handler(req);
}

// wait_for returns the predicate's value, so the negated result is true when the full time has
// passed.
bool FakeServer::wait_stall(std::chrono::milliseconds d) {
    std::unique_lock lock(mu_);
    return !stop_cv_.wait_for(lock, d, [&] { return stopping_; });
}

std::vector<Request> FakeServer::requests() const {
    std::lock_guard lock(mu_);
    return requests_;
}

std::vector<Request> FakeServer::requests_to(const std::string& path) const {
    std::lock_guard lock(mu_);
    std::vector<Request> out;
    for (const auto& r : requests_)
        if (r.path == path) out.push_back(r);
    return out;
}

std::size_t FakeServer::request_count() const {
    std::lock_guard lock(mu_);
    return requests_.size();
}

// Drops just the records; the routes keep their position in their sequences.
void FakeServer::clear_requests() {
    std::lock_guard lock(mu_);
    requests_.clear();
}

}  // namespace fakes
