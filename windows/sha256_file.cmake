# Writes FILE's SHA-256 into FILE.sha256 in the form sha256sum reads and checks
# ("<hash>  <name>", run beside the file: sha256sum -c NAME.sha256), and prints the line.
file(SHA256 ${FILE} hash)
get_filename_component(name ${FILE} NAME)
file(WRITE ${FILE}.sha256 "${hash}  ${name}\n")
message("${hash}  ${name}")
