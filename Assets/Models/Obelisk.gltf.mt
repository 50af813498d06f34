cook:
  sourceHash:A0DA7199A412F484
  version:7
importedMaterial:3F49D9911146404E
uuid:5A3E000000000010
