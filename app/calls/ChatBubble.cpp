#include "ChatBubble.h"

#include "core/PerceivedText.h"
#include "widgets/Appearance.h"
#include "widgets/Fonts.h"
#include "widgets/Icons.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPointer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <cmath>
#include <ranges>

namespace Quillet {

namespace {

// How many characters of an utterance a bubble lays out.
constexpr qsizetype shownContentLength = 4000;
constexpr int horizontalPadding = 16;
constexpr int verticalPadding = 12;
constexpr int trailingSpace = 24;
constexpr int cornerRadius = 16;
constexpr int symbolSize = 16;
constexpr int shadowRadius = 4;
constexpr qreal shadowOpacity = 0.33;
constexpr int copiedMilliseconds = 2000;

QColor textColour(bool dark)
{
    return dark ? QColor(185, 192, 200) : QColor(58, 65, 80);
}

QColor backgroundColour(bool dark)
{
    return dark ? QColor(85, 85, 92) : QColor::fromRgbF(233 / 255.0f, 233 / 255.0f, 235 / 255.0f, 0.8f);
}

// Three passes of a box blur over the alpha channel approximate a Gaussian
// of the given radius; the image is black, so alpha is all there is.
void blurAlpha(QImage &image, int radius)
{
    const int width = image.width();
    const int height = image.height();
    const int box = std::max(1, radius / 2);
    QList<int> alpha(qsizetype(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            alpha[y * width + x] = qAlpha(image.pixel(x, y));
    QList<int> scratch(alpha.size());
    const auto pass = [&](bool horizontal) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                int sum = 0;
                int count = 0;
                for (int d = -box; d <= box; ++d) {
                    const int sx = horizontal ? x + d : x;
                    const int sy = horizontal ? y : y + d;
                    if (sx < 0 || sy < 0 || sx >= width || sy >= height)
                        continue;
                    sum += alpha[sy * width + sx];
                    ++count;
                }
                scratch[y * width + x] = sum / std::max(1, count);
            }
        }
        std::swap(alpha, scratch);
    };
    for (int round = 0; round < 3; ++round) {
        pass(true);
        pass(false);
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba(0, 0, 0, alpha[y * width + x]));
}

// The symbol's shadow, `shadowRadius` wider on every side, made once per
// symbol and screen scale.
QImage symbolShadow(const QString &name, const QWidget *widget)
{
    static QHash<QString, QImage> shadows;
    const qreal ratio = widget->devicePixelRatioF();
    const QString key = name + QLatin1Char('@') + QString::number(ratio);
    const auto found = shadows.constFind(key);
    if (found != shadows.constEnd())
        return *found;
    const QPixmap symbol = symbolPixmap(name, QSize(symbolSize, symbolSize), widget, Qt::black);
    const int margin = int(std::ceil(shadowRadius * ratio));
    QImage shadow(symbol.width() + 2 * margin, symbol.height() + 2 * margin, QImage::Format_ARGB32);
    shadow.fill(Qt::transparent);
    {
        QPainter painter(&shadow);
        painter.drawImage(margin, margin, symbol.toImage());
    }
    blurAlpha(shadow, margin);
    shadow.setDevicePixelRatio(ratio);
    shadows.insert(key, shadow);
    return shadow;
}

// A bubble's text comes from the other side of a call. Qt's rich text
// reads an image named by a path from this machine (a FIFO or /dev/zero
// there would hang the window), so the text is read into a document that
// loads nothing, its images are taken out, and the label gets what is left.
class SealedDocument : public QTextDocument {
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int, const QUrl &) override { return {}; }
};

// Takes the images out of `document`.
void removeImages(QTextDocument &document)
{
    QList<std::pair<int, int>> images;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.isValid() && fragment.charFormat().isImageFormat())
                images.append({fragment.position(), fragment.length()});
        }
    }
    // From the last, so the positions before it stay where they were.
    for (const auto &[position, length] : std::ranges::reverse_view(images)) {
        QTextCursor cursor(&document);
        cursor.setPosition(position);
        cursor.setPosition(position + length, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
}

// The speaker's words as written: what looks like an HTML tag stays text.
// With HTML on, Qt's reader takes "<Enter>" for a tag and drops it with
// every word after it.
constexpr auto markdownFeatures =
    QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub | QTextDocument::MarkdownNoHTML);

// One document reads every bubble's text, measures its natural width and
// its words, and lets it go: a document kept per bubble beside the label's
// own doubled the memory of a long transcript.
QTextDocument &measuringDocument()
{
    static QPointer<QTextDocument> document;
    if (!document) {
        document = new SealedDocument(QCoreApplication::instance());
        document->setDefaultFont(bubbleFont());
        document->setDocumentMargin(0);
    }
    return *document;
}

} // namespace

CopyButton::CopyButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setToolTip(tr("Copy"));
    setAccessibleName(tr("Copy"));
    setFixedSize(sizeHint());
}

void CopyButton::setSymbolShown(bool shown)
{
    if (m_symbolShown == shown)
        return;
    m_symbolShown = shown;
    update();
}

void CopyButton::setCopied(bool copied)
{
    if (m_copied == copied)
        return;
    m_copied = copied;
    update();
}

QString CopyButton::symbolName() const
{
    return m_copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc");
}

void CopyButton::paintEvent(QPaintEvent *)
{
    if (!m_symbolShown && !hasFocus())
        return;
    QPainter painter(this);
    const QRect symbolRect((width() - symbolSize) / 2, (height() - symbolSize) / 2, symbolSize, symbolSize);
    const QImage shadow = symbolShadow(symbolName(), this);
    painter.setOpacity(shadowOpacity);
    painter.drawImage(symbolRect.topLeft() - QPoint(shadowRadius, shadowRadius), shadow);
    painter.setOpacity(isDown() ? 0.6 : 1.0);
    painter.drawPixmap(symbolRect.topLeft(), symbolPixmap(symbolName(), symbolRect.size(), this));
}

void CopyButton::focusInEvent(QFocusEvent *event)
{
    QAbstractButton::focusInEvent(event);
    update();
}

void CopyButton::focusOutEvent(QFocusEvent *event)
{
    QAbstractButton::focusOutEvent(event);
    update();
}

ChatBubble::ChatBubble(QWidget *parent)
    : QWidget(parent)
    , m_text(new QLabel(this))
    , m_copyButton(new CopyButton(this))
{
    const QFont font = bubbleFont();
    m_text->setObjectName(QStringLiteral("bubbleText"));
    m_text->setFont(font);
    // The label shows the document read in setContent, handed over as HTML:
    // given the Markdown, it would read it again with HTML on.
    m_text->setTextFormat(Qt::RichText);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_copyButton->setObjectName(QStringLiteral("copyButton"));
    m_copyButton->hide();
    m_copiedReset.setSingleShot(true);
    m_copiedReset.setTimerType(Qt::PreciseTimer);
    m_copiedReset.setInterval(copiedMilliseconds);
    connect(&m_copiedReset, &QTimer::timeout, this, [this] { setCopied(false); });
    connect(m_copyButton, &QAbstractButton::clicked, this, &ChatBubble::copyContent);
    applyAppearance();
}

void ChatBubble::setContent(const QString &content)
{
    if (content == m_content)
        return;
    m_content = content;
    QTextDocument &measuring = measuringDocument();
    // A bounded part of a long utterance is laid out (one of 200 KB took
    // seconds); Copy still copies all of it.
    measuring.setMarkdown(boundedForDisplay(content, shownContentLength), markdownFeatures);
    removeImages(measuring);
    m_idealTextWidth = int(std::ceil(measuring.idealWidth()));
    m_measuredWidth = -1;
    m_text->setText(measuring.toHtml());
    // A screen reader reads the words, not the Markdown marks.
    m_text->setAccessibleName(measuring.toPlainText());
    measuring.clear();
    m_copyButton->setVisible(!content.isEmpty());
    layoutChildren();
    updateGeometry();
    update();
}

QSize ChatBubble::textSize(int width) const
{
    if (m_content.isEmpty())
        return {0, 0};
    // Measuring lays the text out twice (QLabel restores its own width), so
    // a bubble measures once per content and width, not on every paint.
    if (width == m_measuredWidth)
        return m_measuredText;
    const int available = std::max(1, width - trailingSpace - 2 * horizontalPadding);
    const int textWidth = std::min(m_idealTextWidth, available);
    m_measuredWidth = width;
    m_measuredText = QSize(textWidth, m_text->heightForWidth(textWidth));
    return m_measuredText;
}

int ChatBubble::heightForWidth(int width) const
{
    return textSize(width).height() + 2 * verticalPadding;
}

QSize ChatBubble::sizeHint() const
{
    const int width = m_idealTextWidth + 2 * horizontalPadding + trailingSpace;
    return {width, heightForWidth(width)};
}

void ChatBubble::resizeEvent(QResizeEvent *)
{
    layoutChildren();
}

void ChatBubble::layoutChildren()
{
    const QSize text = textSize(width());
    m_text->setGeometry(horizontalPadding, verticalPadding, text.width(), text.height());
    const int bubbleRight = text.width() + 2 * horizontalPadding;
    // Over the bubble's top-trailing corner, 4 up and 24 to the right.
    m_copyButton->move(bubbleRight + trailingSpace - m_copyButton->width(), -4);
}

void ChatBubble::paintEvent(QPaintEvent *)
{
    const QSize text = textSize(width());
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(0, 0, text.width() + 2 * horizontalPadding, text.height() + 2 * verticalPadding),
                          cornerRadius, cornerRadius);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(bubble, backgroundColour(isDarkAppearance(this)));
    if (m_highlighted || hasFocus()) {
        // The keyboard focus is outlined in the palette's highlight, the
        // spoken utterance in the accent.
        painter.setPen(QPen(hasFocus() ? palette().color(QPalette::Highlight) : accentBlue(), 2));
        painter.drawPath(bubble);
    }
}

void ChatBubble::setActivatable(bool activatable)
{
    setFocusPolicy(activatable ? Qt::TabFocus : Qt::NoFocus);
    setAccessibleName(activatable ? tr("Play from here") : QString());
}

void ChatBubble::keyPressEvent(QKeyEvent *event)
{
    const bool activating = event->modifiers() == Qt::NoModifier
        && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space);
    if (activating && focusPolicy() != Qt::NoFocus) {
        Q_EMIT activated();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ChatBubble::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    update();
}

void ChatBubble::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

void ChatBubble::setHighlighted(bool highlighted)
{
    if (m_highlighted == highlighted)
        return;
    m_highlighted = highlighted;
    update();
}

void ChatBubble::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    setHovered(true);
}

void ChatBubble::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    setHovered(false);
}

void ChatBubble::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyAppearance();
}

void ChatBubble::applyAppearance()
{
    QPalette palette = m_text->palette();
    const QColor colour = textColour(isDarkAppearance(this));
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    m_text->setPalette(palette);
    update();
}

void ChatBubble::setHovered(bool hovered)
{
    m_copyButton->setSymbolShown(hovered);
}

void ChatBubble::copyContent()
{
    if (m_content.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(m_content);
    setCopied(true);
    // A second copy within the time does not push the reset back.
    if (!m_copiedReset.isActive())
        m_copiedReset.start();
}

void ChatBubble::setCopied(bool copied)
{
    if (m_copied == copied)
        return;
    m_copied = copied;
    m_copyButton->setCopied(copied);
    Q_EMIT copiedChanged(copied);
}

} // namespace Quillet
