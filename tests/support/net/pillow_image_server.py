"""A stand-in image server for the imagelet tests, and the Pillow oracle.

  serve WIDTH HEIGHT LEVELS [gray] [cut] [short=PATH] [shortat=X,Y]
      Serves a synthetic image on 127.0.0.1 at a port the system picks and
      prints "port N". ".../browse" answers the XML description; ".../getimage"
      renders the requested crop ("cp", "lev", "wid", "hei") as JPEG; with
      "cut", only the first half of each JPEG file is sent (as the whole
      reply). With "short=PATH", while the file PATH exists each JPEG's reply
      promises the whole file and breaks off after its first half, as a
      transfer that fails. With "shortat=X,Y", so does every reply whose crop
      covers the full-resolution pixel (X, Y), always: one piece of the image
      the server never delivers, while it answers the rest.
  crop WIDTH HEIGHT [gray] LEFT TOP W H OUT
      Writes the same synthetic image's crop as raw interleaved bytes.
  decode IN OUT
      Writes Pillow's decode of an image file as raw interleaved bytes.
  save WIDTH HEIGHT [gray] FORMAT OUT
      Writes the synthetic image in a Pillow format ("PNG", "TIFF", "BMP").
"""
import io
import os
import sys
from http.server import BaseHTTPRequestHandler, HTTPServer
from urllib.parse import parse_qs, urlparse

from PIL import Image

JPEG_QUALITY = 92


def synthetic(width, height, gray):
    """Smooth gradients with a few edges: varied, yet kind to JPEG."""
    img = Image.new("RGB", (width, height))
    px = img.load()
    for y in range(height):
        for x in range(width):
            r = (x * 255) // max(1, width - 1)
            g = (y * 255) // max(1, height - 1)
            b = 200 if (x // 40 + y // 40) % 2 else 60
            px[x, y] = (r, g, b)
    return img.convert("L") if gray else img


def crop(img, left, top, w, h):
    return img.crop((left, top, left + w, top + h))


def level_image(img, level):
    if level > 0:
        f = 2 ** level
        return img.reduce(f)
    if level < 0:
        f = 2 ** -level
        return img.resize((img.width * f, img.height * f), Image.NEAREST)
    return img


def covers(lev, left, top, w, h, point):
    """Whether a crop of level lev covers the full-resolution pixel point."""
    x, y = point
    f = 2.0 ** lev
    return left * f <= x < (left + w) * f and top * f <= y < (top + h) * f


def serve(width, height, levels, gray, cut=False, short=None, shortat=None):
    source = synthetic(width, height, gray)

    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def reply(self, body, ctype, status=200, sent=None):
            """Sends body; with sent, only that many of its bytes, then the
            connection closes (HTTP/1.0) short of what the headers promise."""
            self.send_response(status)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body if sent is None else body[:sent])

        def do_GET(self):
            url = urlparse(self.path)
            q = {k: v[0] for k, v in parse_qs(url.query, keep_blank_values=True).items()}
            if url.path.endswith("/browse"):
                cs = "grayscale" if gray else "rgb"
                xml = '<?xml version="1.0"?><Response><Image width="%d" height="%d" numlevels="%d" colorspace="%s"/></Response>' % (
                    width, height, levels, cs)
                self.reply(xml.encode(), "text/xml")
                return
            if url.path.endswith("/getimage") and q.get("oif") == "jpeg":
                lev = int(q["lev"])
                w, h = int(q["wid"]), int(q["hei"])
                cx, cy = (float(v) for v in q["cp"].split(","))
                img = level_image(source, lev)
                left = int(round(cx * img.width - w / 2.0))
                top = int(round(cy * img.height - h / 2.0))
                out = io.BytesIO()
                crop(img, left, top, w, h).save(out, "JPEG", quality=JPEG_QUALITY)
                body = out.getvalue()
                if (short and os.path.exists(short)) or (
                        shortat and covers(lev, left, top, w, h, shortat)):
                    self.reply(body, "image/jpeg", sent=len(body) // 2)
                    return
                self.reply(body[:len(body) // 2] if cut else body, "image/jpeg")
                return
            self.reply(b"not found\n", "text/plain", 404)

    server = HTTPServer(("127.0.0.1", 0), Handler)
    print("port %d" % server.server_address[1], flush=True)
    server.serve_forever()


def main(argv):
    if argv[0] == "serve":
        short = [a[len("short="):] for a in argv[4:] if a.startswith("short=")]
        at = [a[len("shortat="):] for a in argv[4:] if a.startswith("shortat=")]
        serve(int(argv[1]), int(argv[2]), int(argv[3]), "gray" in argv[4:], "cut" in argv[4:],
              short[0] if short else None, tuple(int(v) for v in at[0].split(",")) if at else None)
    elif argv[0] == "crop":
        gray = argv[3] == "gray"
        rest = argv[4:] if gray else argv[3:]
        left, top, w, h = (int(v) for v in rest[:4])
        img = crop(synthetic(int(argv[1]), int(argv[2]), gray), left, top, w, h)
        open(rest[4], "wb").write(img.tobytes())
    elif argv[0] == "save":
        gray = argv[3] == "gray"
        rest = argv[4:] if gray else argv[3:]
        synthetic(int(argv[1]), int(argv[2]), gray).save(rest[1], rest[0])
    elif argv[0] == "decode":
        open(argv[2], "wb").write(Image.open(argv[1]).tobytes())
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
