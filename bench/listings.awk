# The same job as building-index, as a user might write it in awk: run in the
# folder that holds static.ini, with `mawk -f listings.awk static.ini`.
# Good for plain names; it knows nothing of Ctrl-Z, NUL bytes, long lines or
# HTML escaping.
BEGIN {
  info_plus = "_StaticInfoZORPlus.txt"; images_plus = "_StaticImagesZOPPlus.html"
  info_std = "_StaticInfoSTD.txt"; images_std = "_StaticImagesSTD.html"
  head = "<head>\r\n</head>\r\n<body>\r\n"
  printf "" > info_plus; printf "%s", head > images_plus
  printf "" > info_std; printf "%s", head > images_std
  houses = 0; buildings = 0
}
substr($0, 1, 11) != "[buildings." { next }
substr($0, 1, 16) == "[buildings.House" {
  marker = index($0, "House$")
  if (marker > 0) {
    rest = substr($0, marker + 6)
    close_at = index(rest, "]")
    if (close_at > 0) {
      name = substr(rest, 1, close_at - 1)
      header = substr($0, 1, marker + 4 + close_at)
      printf "%04d %s] [%s.jpg]\r\n", houses, header, name > info_std
      printf "<img src=\"./Images/%s.jpg\">  %04d %s", name, houses, name > images_std
      printf "%04d %s] [%s.jpg]\r\n", buildings, header, name > info_plus
      printf "<img src=\"./Images/%s.jpg\">  %04d %s", name, buildings, name > images_plus
    }
  }
  houses++; buildings++
  next
}
substr($0, 1, 16) == "[buildings.Plate" { buildings++ }
END {
  close(info_std); close(info_plus)
  printf "</body>\r\n" > images_std; printf "</body>\r\n" > images_plus
}
