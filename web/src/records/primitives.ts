// Type words shared by every record schema. Texts are measured in code points
// (Unicode scalar values), as the core cuts and checks them; JavaScript's
// string length counts UTF-16 units, so a character outside the Basic
// Multilingual Plane would count twice.
import { z } from "./zod";

const codePoints = (value: string): number => [...value].length;
const unitsWithin = (min: number, max: number) => (value: string) => {
  // A text past 2 × max units holds more than max code points whatever it is.
  if (value.length < min || value.length > 2 * max) return false;
  const points = codePoints(value);
  return points >= min && points <= max;
};

export const text = z.string();
export const textPlus = z.string().min(1);
export const textMax = (max: number) => z.string().refine(unitsWithin(0, max));
export const textRange = (min: number, max: number) => z.string().refine(unitsWithin(min, max));
export const trimmedText = (min: number, max: number) => z.string().trim().refine(unitsWithin(min, max));

export const integer = z.int();
export const count = z.int().min(0);
export const version = z.int().min(1);

export const id = z.string().regex(/^[A-Za-z0-9_-]{1,100}$/);
export const hash = z.string().regex(/^[0-9A-Fa-f]{64}$/);

export const listMax = <T extends z.ZodType>(item: T, max: number) => z.array(item).max(max);

/** Accepts the value or null and fills null when the key is absent. */
export const nullDefault = <T extends z.ZodType>(schema: T) => schema.nullable().default(null);
