// The store service's answer as its proxy hands it to the interface: the JSON of a success,
// or the error text and status of a refusal. The first byte picks the status.
#include "commands/zarvo_store_command.hpp"
#include "fuzz_input.hpp"

TDX_FUZZ_TARGET(store_answer) {
    if (size == 0) return 0;
    static constexpr int kStatuses[] = {200, 201, 204, 299, 300, 400, 401, 403, 404, 429, 500, 503, 0, 100, 199, 999};
    utils::http_client::Response response;
    response.status = kStatuses[data[0] % std::size(kStatuses)];
    response.body.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 0x80) response.body_error = "the connection broke off";
    auto answer = commands::zarvo_store_command::read_json(response);
    if (answer) {
        tdx_fuzz::require(response.is_success(), "only a success answers with JSON");
        (void)answer->dump();
    } else {
        tdx_fuzz::require(answer.error().status == response.status, "a refusal carries the answer's status");
        tdx_fuzz::require(!answer.error().message.empty(), "a refusal has a text");
    }
    return 0;
}
