// The four editions of the product. An edition changes no behaviour: only the product name, the sign-in logos, the
// names shown for some sensor model codes and the application identifiers. This build runs the base edition.
// The back end holds the same table as JSON; the two must stay equal.

export type BrandKey = "halvane" | "ostrel" | "irza" | "yarrel";

export interface BrandIdentity {
  displayName: string;
  identifier: string;
  legacyIdentifier: string;
  login: { alt: string; dark: string; light: string };
  sensorDisplayNames: Readonly<Record<string, string>>;
}

export const BRAND_IDENTITIES: Readonly<Record<BrandKey, BrandIdentity>> = {
  halvane: {
    displayName: "QVX RF",
    identifier: "com.qvx.halvane",
    legacyIdentifier: "com.qvx.kestrane",
    login: {
      alt: "HALVANE Bolting Technology",
      dark: "/branding/halvane/halvane-logo-dark.webp",
      light: "/branding/halvane/halvane-logo-light.webp",
    },
    sensorDisplayNames: {},
  },
  ostrel: {
    displayName: "OSTREL QVX RF",
    identifier: "com.qvx.ostrel",
    legacyIdentifier: "com.qvx.kestrane.ostrel",
    login: { alt: "OSTREL", dark: "/branding/ostrel/ostrel-logo.svg", light: "/branding/ostrel/ostrel-logo.svg" },
    sensorDisplayNames: { RQLC: "RQPA", RQLA: "RQPB", RQLB: "RQPC" },
  },
  irza: {
    displayName: "IRZA QVX RF",
    identifier: "com.qvx.irza",
    legacyIdentifier: "com.qvx.kestrane.irza",
    login: {
      alt: "IRZA Tolvan",
      dark: "/branding/irza/irza-tolvan-dark.jpg",
      light: "/branding/irza/irza-tolvan-light.png",
    },
    sensorDisplayNames: {},
  },
  yarrel: {
    displayName: "YARREL QVX RF",
    identifier: "com.qvx.yarrel",
    legacyIdentifier: "com.qvx.kestrane.yarrel",
    login: {
      alt: "YARREL",
      dark: "/branding/yarrel/yarrel-logo-dark.png",
      light: "/branding/yarrel/yarrel-logo-light.jpg",
    },
    sensorDisplayNames: { RQLC: "V-QRN-S", RQLA: "V-QRN-D", RQLB: "V-QRN-M" },
  },
};

export const DEFAULT_BRAND_KEY: BrandKey = "halvane";

// The identity of an edition, the running one when no key is given.
export function resolveBrandIdentity(key: unknown = DEFAULT_BRAND_KEY): BrandIdentity {
  if (typeof key !== "string" || !Object.hasOwn(BRAND_IDENTITIES, key)) throw new Error("Unknown QVX brand");
  return BRAND_IDENTITIES[key as BrandKey];
}

// Older sensors report "RQL" and "RQM" for the models now coded "RQLA" and "RQLB".
const MODEL_ALIASES: Readonly<Record<string, string>> = { RQL: "RQLA", RQM: "RQLB" };

// The name shown for a sensor model code: the edition's own name for it, else the code as reported.
export function sensorDisplayName(model: string, brand: BrandIdentity = resolveBrandIdentity()): string {
  const lookup = Object.hasOwn(MODEL_ALIASES, model) ? MODEL_ALIASES[model] : model;
  return Object.hasOwn(brand.sensorDisplayNames, lookup) ? brand.sensorDisplayNames[lookup] : model;
}
