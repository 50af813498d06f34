cook:
  sourceHash:F93592D362FC9407
  version:1
uuid:5A3E000000000030
