// The two URI schemes: the embedded app pages and the asset protocol.

#include "shell/gtk_app.hpp"

namespace shell::gtk {

// Answers the web view's requests for the embedded pages and for files of the asset scheme. Each
// callback reads what it needs from the request on the main thread, takes a reference to it, does
// the lookup on the runtime and posts back to the main thread, where the WebKit response is built.
// Each request must be finished once, or the page would wait for it without end, and the extra
// reference is dropped after that. Errors go out as plain text, with status 503 when no app is
// live.
void GtkApp::finish_error(WebKitURISchemeRequest* request, int status, const std::string& text,
                         bool cors) {
    // The stream owns this copy and frees it with g_free, so the text may go away as soon as the
    // function returns.
    GInputStream* stream = g_memory_input_stream_new_from_data(g_strdup(text.c_str()), static_cast<gssize>(text.size()), g_free);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(text.size()));
    webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(resp, "text/plain");
    // An error needs the header as well: without it the page sees a failed cross-origin request
    // and not the status and text.
    if (cors) {
        SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        const std::string origin = g_app ? g_app->app_origin_ : std::string(kAppOrigin);
        soup_message_headers_append(h, "Access-Control-Allow-Origin", origin.c_str());
        // The response takes over the headers, so they are not freed here.
        webkit_uri_scheme_response_set_http_headers(resp, h);
    }
    webkit_uri_scheme_request_finish_with_response(request, resp);
    g_object_unref(resp);
    g_object_unref(stream);
}

void GtkApp::app_scheme_cb(WebKitURISchemeRequest* request, gpointer) {
    if (!g_app) return finish_error(request, 503, "shell not running");
    const char* path_c = webkit_uri_scheme_request_get_path(request);
    std::string path = path_c ? path_c : "/";
    // The request is only lent for the length of the callback. This reference keeps it alive
    // across both thread changes until the posted task has finished it.
    g_object_ref(request);
    GtkApp* app = g_app;
    run_on_runtime([app, request, path = std::move(path)]() {
        // Shared, so that the posted task can carry the result over without copying the page's
        // bytes.
        auto served = std::make_shared<Result<ServedAsset>>(
            serve_app_request(app->context_.assets, app->context_.config.csp, path));
        post_to_main([request, served]() {
            if (!*served) {
                // Whatever the reason for the failure, the page sees a 404 with the message as its
                // body.
                finish_error(request, 404, served->error().message());
            } else {
                auto& asset = **served;
                // The body moves to the heap and the GBytes serves it without a copy; the free
                // function deletes the string once the last reference is gone. After the move
                // asset.body no longer holds the text, so the length below comes from the GBytes.
                auto* body = new std::string(std::move(asset.body));
                GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                                           [](gpointer p) { delete static_cast<std::string*>(p); }, body);
                GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
                WebKitURISchemeResponse* resp =
                    webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
                webkit_uri_scheme_response_set_content_type(resp, asset.content_type.c_str());
                SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
                // With no-cache a stored copy is not reused without asking again.
                soup_message_headers_append(h, "Cache-Control", "no-cache");
                if (asset.csp) soup_message_headers_append(h, "Content-Security-Policy", asset.csp->c_str());
                webkit_uri_scheme_response_set_http_headers(resp, h);
                webkit_uri_scheme_request_finish_with_response(request, resp);
                g_object_unref(resp);
                g_object_unref(stream);
                // The stream holds its own reference, so the bytes live until WebKit has read
                // them.
                g_bytes_unref(bytes);
            }
            g_object_unref(request);
        });
    });
}

void GtkApp::asset_scheme_cb(WebKitURISchemeRequest* request, gpointer) {
    if (!g_app) return finish_error(request, 503, "shell not running", true);
    const char* path_c = webkit_uri_scheme_request_get_path(request);
    std::string path = path_c ? path_c : "/";
    std::optional<std::string> range;
    // The value is copied, as the header text belongs to the request. Without headers or without a
    // Range, the optional stays empty.
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request))
        if (const char* r = soup_message_headers_get_one(h, "Range")) range = r;
    // Answered at once on the main thread, so no extra reference is taken. The path is not looked
    // at; that happens with the real request that follows.
    if (std::strcmp(webkit_uri_scheme_request_get_http_method(request), "OPTIONS") == 0) {
        // CORS preflight of a request with a Range header.
        GInputStream* stream = g_memory_input_stream_new();
        WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, 0);
        webkit_uri_scheme_response_set_status(resp, 204, nullptr);
        SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(h, "Access-Control-Allow-Origin", g_app->app_origin_.c_str());
        soup_message_headers_append(h, "Access-Control-Allow-Headers", "Range");
        soup_message_headers_append(h, "Access-Control-Allow-Methods", "GET, OPTIONS");
        webkit_uri_scheme_response_set_http_headers(resp, h);
        webkit_uri_scheme_request_finish_with_response(request, resp);
        g_object_unref(resp);
        g_object_unref(stream);
        return;
    }
    g_object_ref(request);
    GtkApp* app = g_app;
    run_on_runtime([app, request, path = std::move(path), range = std::move(range)]() {
        // The view points into the range captured by this task, which outlives the call.
        auto file = std::make_shared<AssetFileResponse>(
            app->assets_.open(path, range ? std::optional<std::string_view>(*range) : std::nullopt));
        // The task takes its own copy of the origin, so the answer is built without touching the
        // app.
        post_to_main([request, file, origin = app->app_origin_]() {
            if (!file->error.empty()) {
                LOG_DEBUG(kTarget, "Asset request refused: {}", file->error);
                finish_error(request, file->status, file->error, true);
                g_object_unref(request);
                return;
            }
            GInputStream* stream;
            if (file->fd >= 0) {
                // TRUE makes the stream close the descriptor. The field is then set to -1, so
                // nobody else takes the descriptor for their own.
                stream = g_unix_input_stream_new(file->fd, TRUE);
                file->fd = -1;
            } else {
                auto* body = new std::string(std::move(file->body));
                GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                                           [](gpointer p) { delete static_cast<std::string*>(p); }, body);
                stream = g_memory_input_stream_new_from_bytes(bytes);
                g_bytes_unref(bytes);
            }
            WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->length));
            webkit_uri_scheme_response_set_status(resp, static_cast<guint>(file->status), nullptr);
            webkit_uri_scheme_response_set_content_type(resp, file->content_type.c_str());
            SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
            soup_message_headers_append(h, "Access-Control-Allow-Origin", origin.c_str());
            // Script may read only a short default list of headers from a cross-origin answer, and
            // Content-Range is not on it.
            soup_message_headers_append(h, "Access-Control-Expose-Headers", "Content-Range, Content-Length");
            // Tells a media element that it can seek by asking for a part of the file.
            soup_message_headers_append(h, "Accept-Ranges", "bytes");
            soup_message_headers_append(h, "Content-Length", std::to_string(file->length).c_str());
            if (file->content_range) soup_message_headers_append(h, "Content-Range", file->content_range->c_str());
            webkit_uri_scheme_response_set_http_headers(resp, h);
            webkit_uri_scheme_request_finish_with_response(request, resp);
            g_object_unref(resp);
            g_object_unref(stream);
            g_object_unref(request);
        });
    });
}

}  // namespace shell::gtk
