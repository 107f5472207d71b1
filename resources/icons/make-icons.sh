#!/usr/bin/env bash
# Draws the compiled-in icons with ImageMagick. The PNG files are committed;
# run this again only to change them: resources/icons/make-icons.sh
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

ink="#e4e1da"    # the light text colour of the style sheet
warm="#c98a3e"   # its accent
soft="#8c6a3f"

# Reproducible files: no time stamps in the PNG chunks.
out() { local f="${!#}"; convert "${@:1:$#-1}" -strip -define png:exclude-chunks=date,time "PNG32:$f"; }

# Arrows: a filled triangle on a 24 x 24 transparent square.
arrow() {
  out -size 24x24 xc:none -fill "$ink" -stroke "$ink" -strokewidth 1 -draw "polygon $1" "$2"
}
arrow "16,5 16,19 7,12" arrowleft.png
arrow "8,5 8,19 17,12" arrowright.png
arrow "5,16 19,16 12,7" arrowup.png
arrow "5,8 19,8 12,17" arrowdown.png

# The tick of a check box: dark on the accent that fills a ticked box.
out -size 56x56 xc:none -fill none -stroke "#16171b" -strokewidth 9 \
    -draw "stroke-linecap round stroke-linejoin round polyline 12,29 24,41 44,15" -resize 14x14 check.png

# Cog: eight teeth around a ring with a hole, drawn large and scaled down
# for smooth edges.
teeth=""
for angle in 0 45 90 135; do
  teeth+="push graphic-context translate 48,48 rotate $angle rectangle -8,-42 8,42 pop graphic-context "
done
out -size 96x96 xc:none -fill "$ink" -draw "$teeth" -draw "circle 48,48 48,14" \
    -fill none -stroke none -draw "circle 48,48 48,36" \
    \( -size 96x96 xc:none -fill white -draw "circle 48,48 48,35" \) -compose DstOut -composite \
    -resize 24x24 cog.png

# The arbor motif: a root ball with two struts up to children, each with
# small leaves, as the instrument draws its tree.
motif='
  stroke "'"$soft"'" stroke-width 5 line 64,100 34,52 line 64,100 94,52 line 64,100 64,28
  stroke none fill "'"$warm"'" circle 64,100 64,84
  fill "'"$ink"'" circle 34,52 34,40 circle 94,52 94,40 circle 64,28 64,18
  fill "'"$soft"'" circle 18,36 18,30 circle 110,36 110,30 circle 22,64 22,58 circle 106,64 106,58
'
out -size 128x128 xc:none -draw "$motif" -resize 64x64 logo_no_text.png

# The logo: the motif beside the program's name.
out -size 128x128 xc:none -draw "$motif" -resize 52x52 /tmp/meloria-motif.png
out -size 220x56 xc:none \
    /tmp/meloria-motif.png -geometry +2+2 -composite \
    -font DejaVu-Sans -pointsize 13 -fill "$soft" -annotate +62+22 "CORVANE" \
    -font DejaVu-Sans-Bold -pointsize 22 -fill "$ink" -annotate +60+46 "Meloria" \
    logo.png
rm -f /tmp/meloria-motif.png
