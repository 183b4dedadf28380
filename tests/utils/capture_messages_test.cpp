// The capture vocabulary's JSON forms: wire names, the overlay's flat object with its index
// form, the sequence forms of spans, cuts and levels, and the engine's report records.

#include <gtest/gtest.h>

#include "tandel_ipc/messages.hpp"

namespace {

namespace ipc = tandel_ipc;
using J = jr::Json;

// Expects the read to fail and hands back the reader's message for comparison. If the value reads
// after all, the check records a failure and the empty string is returned, so error() is not
// called on a result that holds a value.
template <class T>
std::string read_error(const J& v) {
    auto r = jr::from_value<T>(v);
    EXPECT_FALSE(r) << "read unexpectedly";
    return r ? std::string() : jr::reader_message(r.error());
}

// Holds the fields that the overlay kinds share and leaves out colour and the other kind-specific
// ones. A test must add those itself, or the read can fail for a different reason than the one it
// wants to see.
J overlay_common(const std::string& kind) {
    return J{{"kind", kind}, {"left", 0.1}, {"top", 0.2}, {"width", 0.3}, {"height", 0.4}, {"startSeconds", 1.0},
             {"endSeconds", 2.5}};
}

TEST(CaptureMessages, CodecNamesAreCaseSensitive) {
    EXPECT_EQ(jr::from_value<ipc::ClipCodec>(J("h264")).value(), ipc::ClipCodec::H264);
    EXPECT_EQ(read_error<ipc::ClipCodec>(J("H264")), "unknown variant `H264`, expected one of `h264`, `h265`, `av1`");
    // An object whose single key names the variant, with null as its content, reads the same as
    // the bare string.
    EXPECT_EQ(jr::from_value<ipc::ClipCodec>(J{{"av1", nullptr}}).value(), ipc::ClipCodec::Av1);
}

TEST(CaptureMessages, OverlayKindsAndTheirRequiredFields) {
    J arrow = overlay_common("arrow");
    // This is above 2147483647, the largest signed 32-bit value, so a reader that went through a
    // signed 32-bit integer would lose the colour.
    arrow["colour"] = 4278190335u;
    arrow["thickness"] = 6;
    arrow["towards"] = "top";
    auto read = jr::from_value<ipc::ClipOverlay>(arrow);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->kind, ipc::OverlayKind::Arrow);
    EXPECT_EQ(read->towards, ipc::Corner::Top);
    EXPECT_EQ(read->colour, 4278190335u);
    // Compared at float precision, because 0.1 has no exact binary form and its float and double
    // values differ. The seconds below are compared as doubles.
    EXPECT_FLOAT_EQ(read->left, 0.1f);
    EXPECT_DOUBLE_EQ(read->end_seconds, 2.5);
    // The object was accepted a moment ago, so taking out one key ties the message to that key
    // alone.
    arrow.erase("towards");
    EXPECT_EQ(read_error<ipc::ClipOverlay>(arrow), "missing field `towards`");

    J text = overlay_common("text");
    text["content"] = "GG";
    text["size"] = 32;
    text["colour"] = 1;
    auto t = jr::from_value<ipc::ClipOverlay>(text);
    ASSERT_TRUE(t) << t.error().message();
    // Neither align nor vertical was given, so both fall back to Center, while a missing size is
    // refused below.
    EXPECT_EQ(t->align, ipc::TextAlign::Center);
    EXPECT_EQ(t->vertical, ipc::TextVertical::Center);
    EXPECT_EQ(t->content, "GG");
    text.erase("size");
    EXPECT_EQ(read_error<ipc::ClipOverlay>(text), "missing field `size`");

    // This object also lacks a colour, yet the unknown kind is what gets reported.
    EXPECT_EQ(read_error<ipc::ClipOverlay>(overlay_common("circle")),
              "unknown variant `circle`, expected one of `blur`, `box`, `arrow`, `text`");
    J no_kind = overlay_common("box");
    no_kind.erase("kind");
    // Colour is supplied so that the missing kind is the only thing left to complain about. The
    // same is done for left below.
    no_kind["colour"] = 1;
    EXPECT_EQ(read_error<ipc::ClipOverlay>(no_kind), "missing field `kind`");
    J no_left = overlay_common("box");
    no_left.erase("left");
    no_left["colour"] = 1;
    EXPECT_EQ(read_error<ipc::ClipOverlay>(no_left), "missing field `left`");
}

TEST(CaptureMessages, OverlayEnumerationsAlsoReadAsIndexes) {
    J box = overlay_common("box");
    // Indexes count from zero in the order the error messages list the names: blur 0, box 1, arrow
    // 2, text 3.
    box["kind"] = 1;
    box["colour"] = 7;
    auto read = jr::from_value<ipc::ClipOverlay>(box);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->kind, ipc::OverlayKind::Box);

    // With four kinds the highest index is 3, so 9 is out of range, and the message quotes both
    // the number and the limit.
    box["kind"] = 9;
    EXPECT_EQ(read_error<ipc::ClipOverlay>(box), "invalid value: integer `9`, expected variant index 0 <= i < 4");
    // A negative number must be refused as it stands. Converted to unsigned first, it would be
    // reported as a huge index instead of -1.
    box["kind"] = -1;
    EXPECT_EQ(read_error<ipc::ClipOverlay>(box), "invalid value: integer `-1`, expected variant index 0 <= i < 4");
    // As the page's JSON arrives: a parsed number is unsigned.
    auto parsed = jr::from_text<ipc::ClipOverlay>(R"({"kind":1,"left":0,"top":0,"width":1,"height":1,"startSeconds":0,)"
                                                  R"("endSeconds":1,"colour":2})");
    // The object built above stored a signed 1, so between them the two reads cover both integer
    // forms of the JSON type.
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(parsed->kind, ipc::OverlayKind::Box);

    J text = overlay_common("text");
    text["content"] = "x";
    text["size"] = 10;
    text["colour"] = 0;
    // Index 2 gives Right and index 0 gives Top. Both differ from the Center default, so a reader
    // that ignored the numbers would be caught.
    text["align"] = 2;
    text["vertical"] = 0;
    auto t = jr::from_value<ipc::ClipOverlay>(text);
    ASSERT_TRUE(t) << t.error().message();
    EXPECT_EQ(t->align, ipc::TextAlign::Right);
    EXPECT_EQ(t->vertical, ipc::TextVertical::Top);

    // Only the overlay takes indexes; an overlay is only an object.
    EXPECT_EQ(read_error<ipc::ClipShape>(J(1)), "invalid type: integer `1`, expected string or map");
    // The sequence form that levels and spans accept in the next test is refused here, even for a
    // list that begins with a valid kind name.
    EXPECT_EQ(read_error<ipc::ClipOverlay>(J::array({"box"})), "invalid type: sequence, expected struct ClipOverlay");
}

TEST(CaptureMessages, SpansCutsAndLevelsInBothForms) {
    auto level = jr::from_value<ipc::TrackLevel>(J{{"stream", 1}, {"volume", 80}});
    ASSERT_TRUE(level) << level.error().message();
    // Only stream and volume are required. The third value becomes 0.0 and the last two stay empty
    // when their keys are left out.
    EXPECT_EQ(*level, (ipc::TrackLevel{1, 80, 0.0, std::nullopt, std::nullopt}));
    EXPECT_EQ(read_error<ipc::TrackLevel>(J{{"stream", 1}}), "missing field `volume`");
    // The sequence form fills the fields by position: 2 is the stream, 50 the volume, then 1.5 and
    // 3.0. The list may stop early, and the fifth field then stays empty.
    EXPECT_EQ(jr::from_value<ipc::TrackLevel>(J::array({2, 50, 1.5, 3.0})).value(),
              (ipc::TrackLevel{2, 50, 1.5, 3.0, std::nullopt}));

    EXPECT_EQ(jr::from_value<ipc::Span>(J::array({1.0, 2.0})).value(), (ipc::Span{1.0, 2.0}));
    EXPECT_EQ(jr::from_value<ipc::TrackCut>(J{{"stream", 0}, {"startSeconds", 0.5}, {"endSeconds", 1}}).value(),
              (ipc::TrackCut{0, 0.5, 1.0}));
    // The outer list is fine here, so the message comes from its element. In the next check the
    // outer value itself has the wrong shape.
    EXPECT_EQ(read_error<std::vector<ipc::Span>>(J::array({"x"})), "invalid type: string \"x\", expected struct Span");
    EXPECT_EQ(read_error<std::vector<ipc::Span>>(J{{"startSeconds", 1}}), "invalid type: map, expected a sequence");
}

// Records are compared as whole text where key order matters. The capability's codec, encoder,
// available is not alphabetical, so a writer that sorted its keys would fail.
TEST(CaptureMessages, ReportRecordsAreWrittenInTheirKeyOrder) {
    // An empty source drops its key altogether, leaving three keys. Once it is set below, the
    // record has four.
    ipc::CaptureError error{ipc::CaptureErrorCode::ClipWrite, "disk full", true, std::nullopt};
    EXPECT_EQ(jr::to_text(error), R"({"code":"clip_write","message":"disk full","recoverable":true})");
    error.source = std::filesystem::path("/clips/a.mp4");
    EXPECT_EQ(jr::to_value(error).size(), 4u);
    EXPECT_EQ(jr::to_value(error)["source"], "/clips/a.mp4");

    // Unlike the error's source, an empty detail keeps its key and is written as null.
    ipc::EncoderCapability cap{ipc::ClipCodec::Av1, ipc::EncoderPreference::QuickSync, true, true, std::nullopt, false};
    EXPECT_EQ(jr::to_text(cap),
              R"({"codec":"av1","encoder":"quick_sync","available":true,"hardware":true,"detail":null,"driver_too_old":false})");
    EXPECT_EQ(jr::to_text(ipc::AudioDeviceInfo{"d1", "Speakers", true}), R"({"id":"d1","name":"Speakers","is_default":true})");

    // The capture method is written with a space and the state with underscores, so one naming
    // rule cannot produce both strings.
    EXPECT_EQ(jr::to_value(ipc::CaptureMethod::WindowCapture), "window capture");
    EXPECT_EQ(jr::to_value(ipc::CaptureState::BlockedFullscreenExclusive), "blocked_fullscreen_exclusive");
}

TEST(CaptureMessages, EncoderSettingIsMatchedExactly) {
    struct Case {
        const char* text;
        ipc::EncoderPreference expected;
    };
    // Text that matches no name exactly gives Auto instead of an error, and that covers the wrong
    // case, as in NVENC, as well as the empty string.
    for (const auto& c : std::vector<Case>{{"nvenc", ipc::EncoderPreference::Nvenc},
                                           {"NVENC", ipc::EncoderPreference::Auto},
                                           {"quick_sync", ipc::EncoderPreference::QuickSync},
                                           {"video_toolbox", ipc::EncoderPreference::VideoToolbox},
                                           {"software", ipc::EncoderPreference::Software},
                                           {"amf", ipc::EncoderPreference::Amf},
                                           {"", ipc::EncoderPreference::Auto}})
        EXPECT_EQ(ipc::encoder_from_setting(c.text), c.expected) << c.text;
}

}  // namespace
