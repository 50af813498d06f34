importedMaterial:1A2B
importWeld:auto
