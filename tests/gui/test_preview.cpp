// SPDX-License-Identifier: GPL-3.0-or-later
// The preview pane: reduction factor, where the image is drawn, decoding off the GUI thread,
// animation, and the rotation drag of mode 1.
#include "widgets/mainwnd/previewwnd.h"
#include "gui/guitest.h"
#include "support/testsupport.h"

#include "imaging/formattable.h"

#include <QMouseEvent>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>

using guitest::WaitUntil;

namespace {

// The expected factors follow the larger of the two quotients: 4000 / 200 = 20 wins over 3000 /
// 200 = 15. A quotient below one gives 1, an odd one above one drops to the even number below it
// (600 / 200 = 3 becomes 2), and 255 is the ceiling, which is not lowered to even.
TEST(PreviewRules, ReductionFactor) {
    const struct {
        int w, h, cw, ch, f;
    } cases[] = {
        {4000, 3000, 200, 200, 20}, {100, 80, 200, 200, 1},   {600, 100, 200, 200, 2},
        {700, 100, 200, 200, 2},    {500, 100, 200, 200, 2},  {300, 300, 200, 200, 1},
        {1000000, 10, 10, 10, 255}, {5000, 5000, 0, 0, 255}, // an unsized pane divides by one
    };
    for (const auto& c : cases)
        EXPECT_EQ(CPreviewWnd::ReductionFactor(c.w, c.h, c.cw, c.ch), c.f) << c.w << "x" << c.h << " in " << c.cw;
}

// The scaled side is cut to a whole number: 375 * 190 / 500 = 142.5 gives 142, and the 48 pixels
// left over are split evenly, so the picture starts 24 below the top of the box.
TEST(PreviewRules, FitRectNeverEnlargesAndKeepsTheAspect) {
    const QRect box(5, 5, 190, 190); // a 200 x 200 pane less the margins
    const struct {
        int w, h;
        QRect expected;
    } cases[] = {
        {500, 375, QRect(5, 5 + (190 - 142) / 2, 190, 142)},
        {100, 80, QRect(5 + 45, 5 + 55, 100, 80)},
        {375, 500, QRect(5 + (190 - 142) / 2, 5, 142, 190)},
        {190, 100, QRect(5, 5 + 45, 190, 100)}, // as wide as the box: scaled (to the same size)
        {400, 400, QRect(5, 5, 190, 190)},
    };
    for (const auto& c : cases) EXPECT_EQ(CPreviewWnd::FitRect(c.w, c.h, box), c.expected) << c.w << "x" << c.h;
    // The argument is in hundredths of a second and the result in milliseconds, with a floor of
    // 150: 10 would be 100 ms and is raised, while 50 passes through as 500.
    EXPECT_EQ(CPreviewWnd::FrameIntervalMs(10), 150);
    EXPECT_EQ(CPreviewWnd::FrameIntervalMs(50), 500);
    EXPECT_EQ(CPreviewWnd::FrameIntervalMs(0), 150);
}

// A synthetic file reader: a w x h picture of `frames` frames, honouring the JPEG scale the
// way the JPEG reader does, and counting what it was asked.
struct FakeFile {
    // Set these before ShowFile, since the loader reads them without a lock while it decodes. With
    // frames at 0 the loader sets no frame count and the file acts as a still picture.
    int width = 4000, height = 3000, frames = 0, delay = 0;
    // Atomic because the loader writes it during a decode, off the GUI thread, while the test
    // reads it from its own.
    std::atomic<int> fullDecodes{0};
    std::atomic<int> lastScale{0};

    // The returned function keeps a pointer to this object, so the FakeFile has to outlive every
    // load made through it.
    CPreviewWnd::Loader Loader() {
        return [this](imaging::Image& image, const std::string&) {
            int scale = image.JpegScale();
            // The asked scale is rounded down to 8, 4, 2 or 1, so a scale of 20 still decodes at
            // one eighth: 4000 x 3000 becomes 500 x 375. The sizes round up, so a side never
            // reaches zero.
            int div = scale >= 8 ? 8 : scale >= 4 ? 4 : scale >= 2 ? 2 : 1;
            int w = (width + div - 1) / div, h = (height + div - 1) / div;
            // A header request reports the full, unreduced size and returns before the counter, so
            // fullDecodes counts pixel decodes alone.
            if (image.HeaderOnly()) {
                image.SetHeader(width, height, 24);
                return true;
            }
            ++fullDecodes;
            lastScale = scale;
            if (!image.Create(w, h, 24)) return false;
            // The first byte of each pixel is 40 times the frame index, which makes the frames
            // differ. Index 6 gives 240 and still fits the byte; from 7 on the value would wrap.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    image.Row(y)[3 * x] = uint8_t(40 * image.FrameIndex());
            if (frames) {
                image.SetFrameCount(frames);
                image.SetFrameDelay(delay);
            }
            return true;
        };
    }
};

TEST(Preview, LargePictureIsDecodedReducedAndDrawnToFit) {
    FakeFile file;
    CPreviewWnd pane;
    pane.resize(200, 200);
    pane.SetLoader(file.Loader());
    // The spy is connected before ShowFile so that the signal cannot be missed; wait() then runs
    // the event loop in which the result of the decode arrives.
    QSignalSpy finished(&pane, &CPreviewWnd::loadFinished);
    pane.ShowFile("/virtual/big.jpg");
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(pane.Scale(), 20);
    EXPECT_EQ(file.lastScale.load(), 20);
    // The scale is 20, but the reader reduces by 8 at most, so the image held is larger than the
    // 190 x 142 it is drawn at.
    EXPECT_EQ(pane.MainImageSize(), QSize(500, 375));
    EXPECT_EQ(pane.DrawRect().size(), QSize(190, 142));
}

// No loader is set here, so the pane uses its own reader on a real file, and the sizes must match
// those the synthetic reader gives.
TEST(Preview, RealJpegIsDecodedAtOneEighth) {
    testsupport::TempDir dir;
    const std::string path = dir.File("big.jpg");
    auto made = testsupport::Run("convert -size 4000x3000 gradient:navy-orange -quality 80 " + testsupport::ShellQuote(path));
    ASSERT_EQ(made.exitCode, 0);
    imaging::Image probe;
    // Reading the header alone confirms that the generated file really is 4000 wide, so a later
    // failure points at the pane and not at the test picture.
    probe.SetHeaderOnly(true);
    ASSERT_TRUE(probe.Load(path, imaging::kFormatJpeg)) << probe.LastError();
    ASSERT_EQ(probe.Width(), 4000);

    CPreviewWnd pane;
    pane.resize(200, 200);
    QSignalSpy finished(&pane, &CPreviewWnd::loadFinished);
    pane.ShowFile(QString::fromStdString(path));
    ASSERT_TRUE(finished.wait(20000));
    // The first argument of loadFinished tells whether the load succeeded; the signal comes in
    // both cases.
    ASSERT_TRUE(finished[0][0].toBool());
    EXPECT_EQ(pane.Scale(), 20);
    EXPECT_EQ(pane.MainImageSize(), QSize(500, 375));
    EXPECT_EQ(pane.DrawRect(), QRect(5, 5 + 24, 190, 142));
    // What is painted is the picture: navy at the top, orange at the bottom.
    QImage shot = pane.grab().toImage();
    // The picture covers rows 29 to 170, so rows 32 and 168 lie just inside its ends. The limits
    // below leave room for JPEG loss and for the gradient having already moved a little.
    QColor top = shot.pixelColor(100, 32), bottom = shot.pixelColor(100, 168);
    EXPECT_LT(top.red(), 60);
    EXPECT_GT(top.blue(), 100);
    EXPECT_GT(bottom.red(), 200);
    EXPECT_LT(bottom.blue(), 60);
}

TEST(Preview, SidewaysPhotoIsShownUpright) {
    testsupport::TempDir dir;
    const std::string path = dir.File("side.jpg");
    // Stored 80 x 60, red on the left; orientation 6 means it is seen turned a quarter
    // clockwise, 60 x 80 with red at the top.
    auto made = testsupport::Run("convert -size 60x80 gradient:red-blue -rotate -90 " + testsupport::ShellQuote(path) +
                                 " && exiftool -q -n -Orientation=6 -overwrite_original " + testsupport::ShellQuote(path));
    // The two commands are joined with &&, so a zero exit code means that both the picture and its
    // orientation tag were written.
    ASSERT_EQ(made.exitCode, 0);
    CPreviewWnd pane;
    pane.resize(200, 200);
    QSignalSpy finished(&pane, &CPreviewWnd::loadFinished);
    pane.ShowFile(QString::fromStdString(path));
    ASSERT_TRUE(finished.wait(20000));
    ASSERT_TRUE(finished[0][0].toBool());
    EXPECT_EQ(pane.MainImageSize(), QSize(60, 80));
    const QImage shown = pane.CurrentImage();
    ASSERT_EQ(shown.size(), QSize(60, 80));
    // Checking the colours as well as the size matters: a turn the wrong way would also give 60 x
    // 80, but with blue at the top.
    EXPECT_GT(shown.pixelColor(30, 2).red(), 200);
    EXPECT_GT(shown.pixelColor(30, 77).blue(), 200);
}

TEST(Preview, SmallPictureIsDrawnAtItsOwnSizeCentred) {
    FakeFile file;
    file.width = 100;
    file.height = 80;
    CPreviewWnd pane;
    pane.resize(200, 200);
    pane.SetLoader(file.Loader());
    QSignalSpy finished(&pane, &CPreviewWnd::loadFinished);
    pane.ShowFile("/virtual/small.png");
    ASSERT_TRUE(finished.wait(5000));
    // Scale() is 0 for a picture decoded without reduction, although ReductionFactor gives 1 for
    // the same sizes.
    EXPECT_EQ(pane.Scale(), 0);
    EXPECT_EQ(pane.DrawRect(), QRect(50, 60, 100, 80));
}

TEST(Preview, UnreadableFileClearsThePane) {
    testsupport::TempDir dir;
    const std::string path = dir.File("broken.png");
    // Four bytes of the PNG signature followed by junk: the name and the start look like a PNG,
    // but there is nothing to decode.
    testsupport::WriteBytes(path, {0x89, 'P', 'N', 'G', 1, 2, 3});
    CPreviewWnd pane;
    pane.resize(200, 200);
    QSignalSpy finished(&pane, &CPreviewWnd::loadFinished);
    pane.ShowFile(QString::fromStdString(path));
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_FALSE(finished[0][0].toBool());
    EXPECT_TRUE(pane.CurrentImage().isNull());
    EXPECT_TRUE(pane.DrawRect().isEmpty());
}

TEST(Preview, MultiFrameFileAnimatesAndANewFileStopsIt) {
    FakeFile file;
    file.width = 40;
    file.height = 30;
    file.frames = 5;
    file.delay = 10;
    CPreviewWnd pane;
    pane.resize(200, 200);
    pane.SetLoader(file.Loader());
    QSignalSpy frames(&pane, &CPreviewWnd::frameShown);
    pane.ShowFile("/virtual/anim.gif");
    // Seven frames out of five make the animation wrap, so the expected indexes are 0 1 2 3 4 0 1.
    ASSERT_TRUE(WaitUntil([&] { return frames.count() >= 7; }));
    EXPECT_EQ(pane.FrameDelay(), 10);
    EXPECT_EQ(pane.FrameCount(), 5);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(frames[i][0].toInt(), i % 5) << "frames play in order and wrap";
    EXPECT_TRUE(pane.IsAnimating());

    FakeFile still;
    still.width = 40;
    still.height = 30;
    QSignalSpy stopped(&pane, &CPreviewWnd::animationStopped);
    pane.SetLoader(still.Loader()); // stops the animation before the reader changes
    // No event loop runs between SetLoader and this check, so the stop must be complete, signal
    // included, when SetLoader returns.
    EXPECT_EQ(stopped.count(), 1);
    EXPECT_FALSE(pane.IsAnimating());
    QSignalSpy finished(&pane, &CPreviewWnd::loadFinished);
    // Drops the frames recorded so far, so that the count below covers just the time after the new
    // file was asked for.
    frames.clear();
    pane.ShowFile("/virtual/still.png");
    ASSERT_TRUE(finished.wait(5000));
    // With a delay of 10 the old animation stepped every 150 ms, so 400 ms is long enough for two
    // more steps to show up if it were still running.
    QTest::qWait(400);
    EXPECT_EQ(frames.count(), 0) << "nothing of the old animation arrives after the new file";
    EXPECT_FALSE(pane.IsAnimating());
}

TEST(Preview, ShowFileStopsARunningAnimationFirst) {
    FakeFile file;
    file.width = 40;
    file.height = 30;
    file.frames = 3;
    file.delay = 100; // one second a frame: the stop must not wait for it
    CPreviewWnd pane;
    pane.resize(200, 200);
    pane.SetLoader(file.Loader());
    QSignalSpy frames(&pane, &CPreviewWnd::frameShown);
    pane.ShowFile("/virtual/slow.gif");
    ASSERT_TRUE(frames.wait(5000));
    ASSERT_TRUE(pane.IsAnimating());
    QSignalSpy stopped(&pane, &CPreviewWnd::animationStopped);
    // An empty path loads nothing: it stops the animation and clears the image. The checks follow
    // without an event loop, so all of this has to happen inside the call.
    pane.ShowFile(QString());
    EXPECT_EQ(stopped.count(), 1);
    EXPECT_FALSE(pane.IsAnimating());
    EXPECT_TRUE(pane.CurrentImage().isNull());
}

TEST(Preview, RealGifAnimatesWithItsDelay) {
    testsupport::TempDir dir;
    const std::string path = dir.File("anim.gif");
    // Five one-colour frames of 250 ms (a delay of 25 hundredths, above the pane's shortest
    // time), written by Pillow, which also reads the delay back as the file holds it.
    auto made = testsupport::Run(
        "/usr/bin/python3 -c \"import sys; from PIL import Image; "
        "f = [Image.new('RGB', (30, 20), c) for c in ('red', 'green', 'blue', 'yellow', 'white')]; "
        "f[0].save(sys.argv[1], save_all=True, append_images=f[1:], duration=250, loop=0); "
        "print(Image.open(sys.argv[1]).info['duration'])\" " +
        testsupport::ShellQuote(path) + " 2>&1");
    // Checked before the output is parsed, because on failure it holds the error text of Python
    // instead of a number.
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const int fileDelayMs = std::stoi(made.output);
    ASSERT_EQ(fileDelayMs, 250);
    imaging::Image probe;
    ASSERT_TRUE(probe.Load(path, imaging::kFormatGif)) << probe.LastError();
    ASSERT_EQ(probe.FrameCount(), 5);
    CPreviewWnd pane;
    pane.resize(200, 200);
    QSignalSpy frames(&pane, &CPreviewWnd::frameShown);
    pane.ShowFile(QString::fromStdString(path));
    ASSERT_TRUE(WaitUntil([&] { return frames.count() >= 6; }));
    // FrameDelay() is in hundredths of a second, so 25 * 10 must equal the 250 ms in the file.
    EXPECT_EQ(pane.FrameDelay() * 10, fileDelayMs);
    // the time the animation actually waits between frames is the file's delay
    EXPECT_EQ(pane.AnimationIntervalMs(), fileDelayMs);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(frames[i][0].toInt(), i % 5);
}

// Sets up a pane in mode 1 with a loaded and painted 200 x 100 picture, and plays mouse drags
// given as offsets from the centre of that picture. file_ is declared before pane_, so it is
// destroyed after the pane whose loader points to it.
class RotateDrag : public ::testing::Test {
protected:
    void SetUp() override {
        file_.width = 200;
        file_.height = 100;
        pane_.resize(400, 400);
        pane_.SetMode(1);
        pane_.SetLoader(file_.Loader());
        QSignalSpy finished(&pane_, &CPreviewWnd::loadFinished);
        pane_.ShowFile("/virtual/photo.jpg");
        ASSERT_TRUE(finished.wait(5000));
        pane_.grab(); // paints, which fixes the drawn rectangle
        ASSERT_FALSE(pane_.DrawnRect().isEmpty());
        // Half the size is added to the corner because QRect::center() works from the inclusive
        // right edge: for a left of 100 and a width of 200 it gives 199, not 200, which would
        // shift the measured angles.
        centre_ = QPoint(pane_.DrawnRect().left() + pane_.DrawnRect().width() / 2,
                         pane_.DrawnRect().top() + pane_.DrawnRect().height() / 2);
    }
    // sendEvent delivers the event before it returns, so a test can read the angle and the signals
    // straight after.
    void Send(QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(at), QPointF(pane_.mapToGlobal(at)), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(&pane_, &event);
    }
    // The first offset is the press, each later one a move, and the last is used again for the
    // release with no button held. The list must hold at least one point, since the first is read
    // unconditionally.
    void Drag(std::initializer_list<QPoint> offsets) {
        auto it = offsets.begin();
        Send(QEvent::MouseButtonPress, centre_ + *it, Qt::LeftButton);
        for (++it; it != offsets.end(); ++it) Send(QEvent::MouseMove, centre_ + *it, Qt::LeftButton);
        Send(QEvent::MouseButtonRelease, centre_ + *(offsets.end() - 1), Qt::NoButton);
    }
    FakeFile file_;
    CPreviewWnd pane_;
    QPoint centre_;
};

TEST_F(RotateDrag, QuarterTurnClockwiseAddsNinety) {
    QSignalSpy angles(&pane_, &CPreviewWnd::angleChanged);
    Drag({QPoint(60, 0), QPoint(0, 60)}); // right of the centre, then below it: clockwise on screen
    ASSERT_EQ(angles.count(), 1);
    // The signal carries thousandths of a degree as an integer, hence 90000, while Angle() is in
    // degrees.
    EXPECT_NEAR(angles[0][0].toInt(), 90000, 1);
    EXPECT_NEAR(pane_.Angle(), 90.0f, 0.002f);
}

TEST_F(RotateDrag, QuarterTurnAnticlockwiseAddsTwoHundredSeventy) {
    QSignalSpy angles(&pane_, &CPreviewWnd::angleChanged);
    Drag({QPoint(60, 0), QPoint(0, -60)});
    ASSERT_EQ(angles.count(), 1);
    // A quarter turn back from 0 is reported as 360 - 90 = 270, not as a negative angle.
    EXPECT_NEAR(angles[0][0].toInt(), 270000, 1);
}

TEST_F(RotateDrag, AngleWrapsAboveThreeSixty) {
    pane_.SetAngle(300.0f);
    // The turn adds to the angle already set: 300 + 90 wraps to 30, and the second quarter brings
    // it to 120.
    Drag({QPoint(60, 0), QPoint(0, 60), QPoint(-60, 0)}); // two quarter turns clockwise
    EXPECT_NEAR(pane_.Angle(), 120.0f, 0.01f);
}

TEST_F(RotateDrag, MovesWithoutThePressOrInModeZeroTurnNothing) {
    QSignalSpy angles(&pane_, &CPreviewWnd::angleChanged);
    // The fixture left the pane in mode 1, so here the missing press is the sole reason for no
    // turn; the full drag after it tests mode 0.
    Send(QEvent::MouseMove, centre_ + QPoint(0, 60), Qt::NoButton);
    pane_.SetMode(0);
    Drag({QPoint(60, 0), QPoint(0, 60)});
    EXPECT_EQ(angles.count(), 0);
    EXPECT_EQ(pane_.Angle(), 0.0f);
}

TEST_F(RotateDrag, OverlayIsDrawnInTheSquare) {
    pane_.SetAngle(90.0f);
    QImage shot = pane_.grab().toImage();
    const QRect drawn = pane_.DrawRect();
    // The 320 square centred in the 400 pane: a 200 x 100 picture is drawn at its own size.
    EXPECT_EQ(drawn, QRect(100, 150, 200, 100));
    // The upright outline is blue. Its top edge is read at x = 160, away from the red line that
    // crosses at x = 150.
    EXPECT_EQ(shot.pixelColor(drawn.left() + 60, drawn.top()), QColor(Qt::blue));
    // Turned a quarter, the red outline runs vertically through x = centre - 50.
    EXPECT_EQ(shot.pixelColor(200 - 50, 140), QColor(Qt::red));
}

} // namespace

namespace {

TEST(Preview, GrowingPaneDecodesAReducedPictureAgain) {
    FakeFile file;
    CPreviewWnd pane;
    pane.resize(200, 200);
    pane.SetLoader(file.Loader());
    QSignalSpy finished(&pane, &CPreviewWnd::loadFinished);
    pane.ShowFile("/virtual/big.jpg");
    ASSERT_TRUE(finished.wait(5000));
    ASSERT_EQ(pane.Scale(), 20);
    pane.show(); // a hidden widget gets its size changes only when shown
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    pane.resize(800, 800); // 4000 / 800 = 5, lowered to the even 4
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(pane.Scale(), 4);
    EXPECT_EQ(pane.MainImageSize(), QSize(1000, 750));
    const int decodes = file.fullDecodes.load();
    pane.resize(700, 700); // shrinking decodes nothing
    // Gives a decode started by the resize time to be counted. At 700 the factor is still 4, as
    // 4000 / 700 = 5 is lowered to 4.
    QTest::qWait(100);
    EXPECT_EQ(file.fullDecodes.load(), decodes);
}

} // namespace

namespace {

TEST(Preview, RapidSwitchingBetweenFilesEndsOnTheLastOne) {
    FakeFile anim;
    anim.width = 64;
    anim.height = 48;
    anim.frames = 4;
    anim.delay = 1;
    CPreviewWnd pane;
    pane.resize(200, 200);
    pane.SetLoader(anim.Loader());
    // Every third round clears the pane, and the pauses run from 0 to 4 ms, so the switches land
    // at varying moments of loading and playing.
    for (int i = 0; i < 40; ++i) {
        pane.ShowFile(i % 3 == 2 ? QString() : QString("/virtual/%1.gif").arg(i));
        QTest::qWait(i % 5);
    }
    // Created after the loop, so signals already delivered for earlier files are not in it.
    QSignalSpy finished(&pane, &CPreviewWnd::loadFinished);
    pane.ShowFile("/virtual/last.gif");
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(pane.Path(), "/virtual/last.gif");
    // The animation may start a little after loadFinished, so this waits for it instead of
    // checking once.
    ASSERT_TRUE(WaitUntil([&] { return pane.IsAnimating(); }));
    EXPECT_EQ(pane.FrameCount(), 4);
}

} // namespace
