// The answers of the sign-in chain (OAuth token, Xbox and XSTS tokens, Xbox error, game token,
// game profile), read as the chain reads them: a failed read becomes the step's error, which
// keeps the answer only masked.
#include "fuzz_input.hpp"
#include "integrations/minecraft_auth.hpp"

namespace {

namespace ma = integrations::minecraft_auth;

template <class T>
void read_answer(ma::MinecraftAuthStep step, std::string_view text) {
    auto value = jr::from_text<T>(text);
    if (!value) (void)ma::MinecraftAuthenticationError::deserialize(step, text, jr::reader_message(value.error()), 400);
}

}  // namespace

TDX_FUZZ_TARGET(sign_in) {
    const auto text = tdx_fuzz::text(data, size);
    read_answer<ma::OAuthToken>(ma::MinecraftAuthStep::GetOAuthToken, text);
    read_answer<ma::DeviceToken>(ma::MinecraftAuthStep::XstsAuthorize, text);
    read_answer<ma::MinecraftToken>(ma::MinecraftAuthStep::MinecraftToken, text);
    read_answer<ma::MinecraftProfile>(ma::MinecraftAuthStep::MinecraftProfile, text);
    if (auto error = jr::from_text<ma::XboxErrorResponse>(text); error && error->xerr)
        (void)ma::xbox_error_to_message(*error->xerr, error->redirect);
    return 0;
}
